#include "analog_sensors.h"

#include <algorithm>

#include "adc.h"

namespace sim {

namespace {
constexpr double kVs = vmcu::kAnalogSupplyVolts;
}  // namespace

AnalogSensor::AnalogSensor(vmcu::GpioPort& port, unsigned pin, QuantitySource source)
    : port_(port), pin_(pin), source_(std::move(source)) {
  port_.set_analog_source(pin_, [this] { return output_volts(); });
}

AnalogSensor::~AnalogSensor() { port_.set_analog_source(pin_, {}); }

double AnalogSensor::output_volts() const { return std::clamp(volts(source_()), 0.0, kVs); }

double PressureSensor::volts(double mmhg) const { return kVs * (0.009 * (mmhg / kMmHgPerKPa) - 0.095); }

double HumiditySensor::volts(double percent) const { return kVs * (0.0062 * percent + 0.16); }

double PirSensor::volts(double motion) const { return motion > 0.5 ? kVs : 0.0; }

}  // namespace sim
