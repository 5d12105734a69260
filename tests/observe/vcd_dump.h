// A value-change dump read back, for the tests of the pin trace.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vcd_test {

// A net's value: 0, 1, or floating (nothing drives or pulls it).
constexpr int kFloating = 2;

struct Dump {
  std::vector<std::string> names;                                 // the nets, in the order declared
  std::map<std::string, char> id_of;                              // net name -> identifier
  std::map<char, std::vector<std::pair<uint64_t, int>>> changes;  // identifier -> (time in ns, value)
  uint64_t first_stamp = 0;

  // The level of a net at `t` (-1 before its first value).
  int level_at(char id, uint64_t t) const {
    int level = -1;
    for (const auto& [at, v] : changes.at(id)) {
      if (at > t) break;
      level = v;
    }
    return level;
  }
  // Whether the one-wire line shows a reset: low for 480 us up to 1 ms.
  bool has_onewire_reset() const {
    const auto& wire = changes.at(id_of.at("onewire_PB1"));
    for (size_t i = 1; i < wire.size(); ++i) {
      const uint64_t low = wire[i].first - wire[i - 1].first;
      if (wire[i - 1].second == 0 && wire[i].second == 1 && low >= 480'000 && low < 1'000'000) return true;
    }
    return false;
  }
};

inline Dump read_dump(const std::string& path) {
  Dump d;
  std::ifstream in(path);
  std::string line;
  uint64_t t = 0;
  bool defs = true, first = true;
  while (std::getline(in, line)) {
    if (defs) {
      std::istringstream w(line);
      std::string tok, type, size, id, name;
      w >> tok;
      if (tok == "$var" && (w >> type >> size >> id >> name)) {
        d.id_of[name] = id[0];
        d.names.push_back(name);
      }
      if (tok == "$enddefinitions") defs = false;
      continue;
    }
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      t = std::stoull(line.substr(1));
      if (first) d.first_stamp = t, first = false;
      continue;
    }
    d.changes[line[1]].push_back({t, line[0] == 'z' ? kFloating : line[0] - '0'});
  }
  return d;
}

}  // namespace vcd_test
