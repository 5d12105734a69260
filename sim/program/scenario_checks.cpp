#include "scenario_checks.h"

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

}  // namespace

std::string check_reference(const ScreenCheck& c, const CheckPaths& paths) { return joined(paths.scenario_dir, c.path); }

std::string check_output_path(const ScreenCheck& c, const CheckPaths& paths) {
  const std::string& dir = paths.out_dir.empty() ? paths.scenario_dir : paths.out_dir;
  if (c.kind == ScreenCheck::Kind::Shot) return joined(dir, c.path);
  // menu.png: menu.diff.png beside the outputs.
  const std::string name = std::filesystem::path(c.path).filename().string();
  return joined(dir, name.substr(0, name.size() - 4) + ".diff.png");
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
    if (ref.width != static_cast<unsigned>(TftPanel::kScreenW) || ref.height != static_cast<unsigned>(TftPanel::kScreenH))
      return error = where + "expect: " + shown(check_reference(c, paths), 256) + " is " + std::to_string(ref.width) +
                     " x " + std::to_string(ref.height) + ", not a 320 x 240 screen",
             false;
    if (!check_output(check_output_path(c, paths), why)) return error = where + "expect: " + why, false;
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
      const std::string diff = check_output_path(c, paths);
      std::string wrote = "; the difference is marked in " + shown(diff, 256);
      if (!write_png(diff, difference_image(actual, ref), why)) {
        wrote = "; the difference image could not be written: " + why;
      } else {
        written.push_back(diff);
      }
      message = where + "the screen differs from " + shown(ref_path, 256) + " in " + std::to_string(d.pixels) +
                " pixels, the first at (" + std::to_string(d.first_x) + ", " + std::to_string(d.first_y) + ")" + wrote;
      return false;
    }
    case ScreenCheck::Kind::ExpectPage: {
      if (!board.powered()) return message = where + "expect page " + c.page + ": the power is off", false;
      const std::string page = page_shown();
      if (page == c.page) return true;
      message = where + "expect page " + c.page + ": the station shows page " + page;
      return false;
    }
    case ScreenCheck::Kind::ExpectDuty: {
      const double duty = board.backlight().duty() * 100;
      // A tenth of a percent of slack for the duty measured from edge times.
      if (duty >= c.low - 0.05 && duty <= c.high + 0.05) return true;
      message = where + "expect pin PB7 duty " + percent(c.low) + ".." + percent(c.high) + ": the duty is " + percent(duty);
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

}  // namespace sim
