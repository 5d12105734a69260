#include "scenario_checks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "page_shown.h"
#include "png_image.h"
#include "safe_files.h"
#include "screenshot.h"

namespace sim {

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  const std::filesystem::path p(name);
  if (p.is_absolute() || dir.empty()) return name;
  return (std::filesystem::path(dir) / p).string();
}

RgbImage screen_image(const TftPanel& panel) {
  RgbImage img;
  img.width = TftPanel::kScreenW;
  img.height = TftPanel::kScreenH;
  img.rgb = screen_rgb888(panel);
  return img;
}

std::string percent(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", v);
  return buf;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The check as its line says it: "expect page clock", "shot menu.png".
std::string describe(const ScreenCheck& c) {
  const std::string pin = "pin P" + std::string(1, c.port) + std::to_string(c.pin);
  switch (c.kind) {
    case ScreenCheck::Kind::Shot: return "shot " + shown(c.path, 256);
    case ScreenCheck::Kind::ExpectImage: return "expect " + shown(c.path, 256);
    case ScreenCheck::Kind::ExpectPage: return "expect page " + c.page;
    case ScreenCheck::Kind::ExpectDuty: return "expect " + pin + " duty " + number(c.low) + ".." + number(c.high);
    case ScreenCheck::Kind::ExpectLevel: return "expect " + pin + (c.high > 0 ? " high" : " low");
  }
  return "";
}

bool is_expectation(const ScreenCheck& c) { return c.kind != ScreenCheck::Kind::Shot; }

}  // namespace

std::string stamp_text(Time t) {
  const unsigned long long ms = t / vmcu::kMs, s = ms / 1000;
  char buf[64];
  if (ms % 1000 != 0)
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu.%03llu", s / 3600, s / 60 % 60, s % 60, ms % 1000);
  else
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string check_reference(const ScreenCheck& c, const CheckPaths& paths) {
  return joined(paths.scenario_dir, c.path);
}

std::string check_output_path(const ScreenCheck& c, const CheckPaths& paths) {
  const std::string& dir = paths.out_dir.empty() ? paths.scenario_dir : paths.out_dir;
  if (c.kind == ScreenCheck::Kind::Shot) return joined(dir, c.path);
  // menu.png: menu.diff.png beside the outputs.
  const std::string name = std::filesystem::path(c.path).filename().string();
  return joined(dir, name.substr(0, name.size() - 4) + ".diff.png");
}

std::string check_actual_path(const ScreenCheck& c, const CheckPaths& paths) {
  const std::string diff = check_output_path(c, paths);
  return diff.substr(0, diff.size() - 9) + ".actual.png";
}

bool prepare_check(const ScreenCheck& c, const std::string& file, const CheckPaths& paths, std::string& error) {
  const std::string where = shown(file, 256) + ":" + std::to_string(c.line) + ": ";
  std::string why;
  if (c.kind == ScreenCheck::Kind::Shot) {
    if (!check_output(check_output_path(c, paths), why)) return error = where + "shot: " + why, false;
  } else if (c.kind == ScreenCheck::Kind::ExpectImage) {
    if (paths.update_references) {
      if (!check_output(check_reference(c, paths), why)) return error = where + "expect: " + why, false;
      return true;
    }
    RgbImage ref;
    if (!read_png(check_reference(c, paths), ref, why)) return error = where + "expect: " + why, false;
    if (ref.width != static_cast<unsigned>(TftPanel::kScreenW) ||
        ref.height != static_cast<unsigned>(TftPanel::kScreenH))
      return error = where + "expect: " + shown(check_reference(c, paths), 256) + " is " + std::to_string(ref.width) +
                     " x " + std::to_string(ref.height) + ", not a 320 x 240 screen",
             false;
    for (const std::string& out : {check_output_path(c, paths), check_actual_path(c, paths)})
      if (!check_output(out, why)) return error = where + "expect: " + why, false;
  }
  return true;
}

bool run_check(Board& board, const ScreenCheck& c, const std::string& file, const CheckPaths& paths,
               std::string& message, std::vector<std::string>& written) {
  const std::string where = shown(file, 256) + ":" + std::to_string(c.line) + ": ";
  std::string why;
  switch (c.kind) {
    case ScreenCheck::Kind::Shot: {
      const std::string out = check_output_path(c, paths);
      if (!write_screenshot(board.panel(), out, why)) return message = where + why, false;
      written.push_back(out);
      return true;
    }
    case ScreenCheck::Kind::ExpectImage: {
      const std::string ref_path = check_reference(c, paths);
      const RgbImage actual = screen_image(board.panel());
      if (paths.update_references) {
        if (!write_png(ref_path, actual, why)) return message = where + why, false;
        written.push_back(ref_path);
        return true;
      }
      RgbImage ref;
      if (!read_png(ref_path, ref, why)) return message = where + why, false;
      if (ref.width != actual.width || ref.height != actual.height)
        return message = where + shown(ref_path, 256) + " is not a 320 x 240 screen", false;
      const ImageDifference d = compare_images(actual, ref);
      if (d.pixels == 0) return true;
      // The difference marked, and the screen itself to look at beside the reference.
      const std::string diff = check_output_path(c, paths), seen = check_actual_path(c, paths);
      std::string wrote = "; the difference is marked in " + shown(diff, 256);
      if (!write_png(diff, difference_image(actual, ref), why)) {
        wrote = "; the difference image could not be written: " + why;
      } else {
        written.push_back(diff);
      }
      if (!write_png(seen, actual, why)) {
        wrote += "; the screen could not be written: " + why;
      } else {
        wrote += ", the screen is in " + shown(seen, 256);
        written.push_back(seen);
      }
      message = where + "the screen differs from " + shown(ref_path, 256) + " in " + std::to_string(d.pixels) +
                " pixels, the first at (" + std::to_string(d.first_x) + ", " + std::to_string(d.first_y) + ")" + wrote;
      return false;
    }
    case ScreenCheck::Kind::ExpectPage: {
      if (!board.powered()) return message = where + "expect page " + c.page + ": the power is off", false;
      const std::string page = page_shown(paths.probe ? *paths.probe : host_probe());
      if (page == c.page) return true;
      message = where + "expect page " + c.page + ": the station shows page " + page;
      return false;
    }
    case ScreenCheck::Kind::ExpectDuty: {
      const double duty = board.backlight().duty() * 100;
      // A tenth of a percent of slack for the duty measured from edge times.
      if (duty >= c.low - 0.05 && duty <= c.high + 0.05) return true;
      message =
          where + "expect pin PB7 duty " + percent(c.low) + ".." + percent(c.high) + ": the duty is " + percent(duty);
      return false;
    }
    case ScreenCheck::Kind::ExpectLevel: {
      const bool level = board.mcu().gpio(c.port).level(c.pin);
      if (level == (c.high > 0)) return true;
      message = where + "expect pin P" + std::string(1, c.port) + std::to_string(c.pin) + " " +
                (c.high > 0 ? "high" : "low") + ": it is " + (level ? "high" : "low");
      return false;
    }
  }
  return true;
}

ScenarioChecks::ScenarioChecks(const Scenario& scenario, CheckPaths paths, std::vector<std::string>& written,
                               std::vector<std::string>& sheet, Report report)
    : scenario_(scenario), paths_(std::move(paths)), written_(written), sheet_(sheet), report_(std::move(report)) {
  for (const ScreenCheck& c : scenario_.checks())
    if (is_expectation(c)) ++expectations_;
}

Time ScenarioChecks::next_at() const {
  const auto& checks = scenario_.checks();
  return next_ < checks.size() ? checks[next_].at : UINT64_MAX;
}

void ScenarioChecks::run_due(Board& board) {
  const auto& checks = scenario_.checks();
  for (; next_ < checks.size() && checks[next_].at <= board.now(); ++next_) {
    const ScreenCheck& c = checks[next_];
    std::string message;
    const size_t before = written_.size();
    const bool ok = run_check(board, c, scenario_.file(), paths_, message, written_);
    if (!ok) {
      report_(message);
      failed_ = true;
    }
    if (c.kind == ScreenCheck::Kind::Shot && written_.size() > before) sheet_.push_back(written_.back());
    // An image expectation that writes its reference checks nothing.
    if (c.kind == ScreenCheck::Kind::ExpectImage && paths_.update_references) {
      if (ok) ++references_;
    } else if (ok && is_expectation(c)) {
      ++held_;
    }
  }
}

bool ScenarioChecks::finish(Time end, std::string& tally) {
  const auto& checks = scenario_.checks();
  size_t missed = 0;
  for (; next_ < checks.size(); ++next_) {
    const ScreenCheck& c = checks[next_];
    report_(shown(scenario_.file(), 256) + ":" + std::to_string(c.line) + ": " + describe(c) + " at " +
            stamp_text(c.at) + (c.kind == ScreenCheck::Kind::Shot ? " was not taken" : " was not reached") +
            ": the run ended at " + stamp_text(end));
    failed_ = true;
    if (is_expectation(c)) ++missed;
  }
  tally.clear();
  if (expectations_ > 0) {
    const size_t checked = expectations_ - references_;
    tally = "checks: " + std::to_string(held_) + " of " + std::to_string(checked) + " held";
    if (missed > 0) tally += ", " + std::to_string(missed) + " not reached";
    if (references_ > 0) tally += "; " + std::to_string(references_) + " references written";
  }
  return !failed_;
}

std::string checks_after(const Scenario& scenario, Time stop) {
  std::vector<const ScreenCheck*> late;
  for (const ScreenCheck& c : scenario.checks())
    if (c.at > stop) late.push_back(&c);
  if (late.empty()) return "";
  std::string out = std::to_string(late.size()) + (late.size() == 1 ? " check" : " checks") + " of " +
                    shown(scenario.file(), 256) + " would not be reached: ";
  constexpr size_t kNamed = 3;
  for (size_t i = 0; i < std::min(late.size(), kNamed); ++i)
    out += (i ? ", line " : "line ") + std::to_string(late[i]->line) + " (" + describe(*late[i]) + " at " +
           stamp_text(late[i]->at) + ")";
  if (late.size() > kNamed) out += " and " + std::to_string(late.size() - kNamed) + " more";
  return out;
}

}  // namespace sim
