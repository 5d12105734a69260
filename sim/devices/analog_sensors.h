// The four sensors on the converter's inputs. Each puts a voltage on its pin,
// computed from what its source says the world holds at the moment the
// converter samples it; outputs are limited to the supply rails.
//
//  - pressure (PA2): ratiometric absolute-pressure sensor,
//    Vout = Vs × (0.009 × p − 0.095), p in kPa (1 kPa = 7.5006375 mmHg);
//  - humidity (PA3): ratiometric humidity sensor, Vout = Vs × (0.0062 × RH + 0.16);
//  - motion (PA1): PIR module, its output high while it sees motion;
//  - light (PB0): photo sensor, its output voltage given as it stands.
// Vs is the analog supply, which is also the converter's reference.
#pragma once

#include <functional>

#include "gpio_port.h"

namespace sim {

// What a sensor's source gives: the quantity at the present virtual time.
using QuantitySource = std::function<double()>;

class AnalogSensor {
 public:
  AnalogSensor(vmcu::GpioPort& port, unsigned pin, QuantitySource source);
  virtual ~AnalogSensor();
  AnalogSensor(const AnalogSensor&) = delete;
  AnalogSensor& operator=(const AnalogSensor&) = delete;

  // The output for the quantity `q`.
  virtual double volts(double q) const = 0;
  double output_volts() const;

 private:
  vmcu::GpioPort& port_;
  unsigned pin_;
  QuantitySource source_;
};

class PressureSensor : public AnalogSensor {
 public:
  using AnalogSensor::AnalogSensor;
  static constexpr double kMmHgPerKPa = 7.5006375;
  double volts(double mmhg) const override;
};

class HumiditySensor : public AnalogSensor {
 public:
  using AnalogSensor::AnalogSensor;
  double volts(double percent) const override;
};

// Its source gives 1 while the sensor sees motion, else 0.
class PirSensor : public AnalogSensor {
 public:
  using AnalogSensor::AnalogSensor;
  double volts(double motion) const override;
};

class PhotoSensor : public AnalogSensor {
 public:
  using AnalogSensor::AnalogSensor;
  double volts(double v) const override { return v; }
};

}  // namespace sim
