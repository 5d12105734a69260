#include "board_state.h"

#include <cstdio>

#include "backup_domain.h"
#include "board.h"
#include "safe_files.h"

namespace sim {

namespace {

constexpr const char* kMagic = "orvalis-board-state";

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A state file is a few hundred bytes; one far larger is not a state file.
constexpr uint64_t kMaxStateBytes = 64 * 1024;

// Decimal, or hexadecimal with 0x; `too_large` tells a number that does not
// fit in 32 bits from text that is no number at all.
bool parse_number(const std::string& text, uint64_t& out, bool& too_large) {
  too_large = false;
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  uint64_t v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (!too_large) v = v * (hex ? 16 : 10) + digit;
    if (v > 0xFFFFFFFFull) too_large = true;
  }
  if (too_large) return false;
  out = v;
  return true;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

}  // namespace

// ---- the file ----

std::string BoardState::where(int line) const {
  return "board state file " + shown(path_, 256) + (line > 0 ? ", line " + std::to_string(line) : "") + ": ";
}

bool BoardState::load(const std::string& path, std::string& error) {
  std::string contents;
  if (!read_input_file(path, "board state file", kMaxStateBytes, contents, error)) return false;
  return parse(contents, path, error);
}

bool BoardState::parse(std::string_view contents, const std::string& name, std::string& error) {
  BoardState loaded;
  loaded.path_ = name;
  int line = 0;
  int version = 0;
  size_t start = 0;  // of the current line
  bool ended = false;
  while (start < contents.size()) {
    ++line;
    const size_t eol = contents.find('\n', start);
    const size_t next = eol == std::string_view::npos ? contents.size() : eol + 1;
    const std::string text =
        trim(std::string(contents.substr(start, next - start - (eol == std::string_view::npos ? 0 : 1))));
    start = next;
    if (ended) {
      error = loaded.where(line) + "text after the end line: the file is damaged";
      return false;
    }
    if (text.empty() || text[0] == '#') continue;
    const auto space = text.find_first_of(" \t");
    const std::string key = text.substr(0, space);
    const std::string value = space == std::string::npos ? "" : trim(text.substr(space));
    if (version == 0) {
      if (key != kMagic) {
        error = loaded.where(line) + "does not start with \"" + kMagic + " " + std::to_string(kVersion) + "\"";
        return false;
      }
      if (value != "1" && value != std::to_string(kVersion)) {
        error = loaded.where(line) + "version " + shown(value) + " is not known (this program reads versions 1 and " +
                std::to_string(kVersion) + ")";
        return false;
      }
      version = value[0] - '0';
      // A damaged file is told apart before any of its lines is believed.
      if (version >= 2 && !loaded.check_end(contents, line, error)) return false;
      continue;
    }
    if (version >= 2 && key == "end") {
      ended = true;  // checked with the header
      continue;
    }
    if (value.empty()) {
      error = loaded.where(line) + "key " + shown(key) + " has no value";
      return false;
    }
    if (loaded.entries_.count(key)) {
      error = loaded.where(line) + "key " + shown(key) + " appears again (first on line " +
              std::to_string(loaded.entries_[key].line) + ")";
      return false;
    }
    loaded.order_.push_back(key);
    loaded.entries_[key] = Entry{value, line, false};
  }
  if (version == 0) {
    error = loaded.where(0) + "is empty (no \"" + kMagic + "\" line)";
    return false;
  }
  *this = std::move(loaded);
  return true;
}

bool BoardState::check_end(std::string_view contents, int header_line, std::string& error) const {
  // The end line: the first line after the header whose key is "end".
  size_t at = 0;
  int line = 0;
  std::string text;
  for (;;) {
    if (at >= contents.size()) {
      error = where(0) + "has no end line (\"end crc32 ...\" after line " + std::to_string(line) +
              "): the file was cut short or damaged";
      return false;
    }
    ++line;
    const size_t eol = contents.find('\n', at);
    const size_t next = eol == std::string_view::npos ? contents.size() : eol + 1;
    text = trim(std::string(contents.substr(at, (eol == std::string_view::npos ? contents.size() : eol) - at)));
    if (line > header_line && text.compare(0, text.find_first_of(" \t"), "end") == 0) break;
    at = next;
  }
  const std::string expected = end_line(contents.substr(0, at));
  if (text.size() != expected.size() || text.compare(0, 10, "end crc32 ") != 0 ||
      text.find_first_not_of("0123456789ABCDEF", 10) != std::string::npos) {
    error = where(line) + "the end line '" + shown(text) +
            "' is not \"end crc32\" and 8 hexadecimal digits: the file is damaged";
    return false;
  }
  if (text != expected) {
    error = where(line) + "the checksum of the lines before the end line is " + expected.substr(10) + ", not " +
            text.substr(10) + ": the file is damaged";
    return false;
  }
  return true;
}

std::string BoardState::end_line(std::string_view before) {
  // CRC-32 (the polynomial of zlib and Ethernet), bit by bit: a state file is small.
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : before) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "end crc32 %08X", ~crc);
  return buf;
}

std::string BoardState::text() const {
  std::string out = std::string(kMagic) + ' ' + std::to_string(kVersion) + '\n';
  for (const auto& key : order_) out += key + ' ' + entries_.at(key).value + '\n';
  return out + end_line(out) + '\n';
}

bool BoardState::save(const std::string& path, std::string& error) const {
  if (!replace_file(path, text(), error)) {
    error = "board state file: " + error;
    return false;
  }
  return true;
}

void BoardState::set(const std::string& key, std::string value) {
  auto [it, inserted] = entries_.try_emplace(key);
  if (inserted) order_.push_back(key);
  it->second.value = std::move(value);
}

void BoardState::set_number(const std::string& key, uint32_t value) { set(key, hex(value)); }

bool BoardState::take(const std::string& key, std::string& value, std::string& error) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    error = where(0) + "key " + key + " is missing";
    return false;
  }
  it->second.taken = true;
  value = it->second.value;
  return true;
}

bool BoardState::take_number(const std::string& key, uint32_t max, uint32_t& value, std::string& error) {
  std::string text;
  if (!take(key, text, error)) return false;
  uint64_t v = 0;
  bool too_large = false;
  const int line = entries_.at(key).line;
  if (!parse_number(text, v, too_large) && !too_large) {
    error = where(line) + key + " " + shown(text) + " is not a number";
    return false;
  }
  if (too_large || v > max) {
    error = where(line) + key + " " + shown(text) + (too_large ? " is too large" : " is out of range") + " (at most " +
            hex(max) + ")";
    return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

std::string BoardState::where_key(const std::string& key) const { return where(line_of(key)); }

int BoardState::line_of(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.line;
}

std::vector<std::string> BoardState::keys_with_prefix(const std::string& prefix) const {
  std::vector<std::string> keys;
  for (const auto& key : order_)
    if (key.compare(0, prefix.size(), prefix) == 0) keys.push_back(key);
  return keys;
}

bool BoardState::check_all_taken(std::string& error) const {
  for (const auto& key : order_) {
    const Entry& e = entries_.at(key);
    if (!e.taken) {
      error = where(e.line) + "unknown key " + shown(key);
      return false;
    }
  }
  return true;
}

// ---- the backup domain ----

namespace {

// States of the clock that no station reaches and from which its firmware
// would never finish starting (or would do nothing but serve the clock's
// interrupt), leaving the host to crawl through them at a fraction of its
// speed: they are refused with the key at fault. The station's RTC runs from
// its 32.768 kHz crystal with the prescaler 0x7FFF; the reset value 0x8000 and
// any other slow setting are kept, being harmless.
bool startable_rtc(const BoardState& state, const vmcu::BackupDomain::Snapshot& s, uint32_t dr1, std::string& error) {
  constexpr uint32_t kRtcSel = 3u << 8, kRtcSelLse = 1u << 8, kRtcEn = 1u << 15;
  constexpr uint32_t kClockSetMarker = 0xA5A5;  // what the firmware writes to DR1 once the clock runs
  constexpr uint32_t kFastestPrescaler = 0xFF;  // the clock counting 128 times a second
  const uint32_t sel = s.bdcr & kRtcSel;
  if (sel > kRtcSelLse) {
    error = state.where_key("rcc.bdcr") + "rcc.bdcr clocks the RTC from the " + (sel == (2u << 8) ? "LSI" : "HSE") +
            "; on this board it runs only from its 32.768 kHz crystal (RTCSEL 01)";
    return false;
  }
  if ((s.bdcr & kRtcEn) && sel != kRtcSelLse) {
    error = state.where_key("rcc.bdcr") + "rcc.bdcr enables the RTC with no clock chosen for it";
    return false;
  }
  if (dr1 == kClockSetMarker && !(s.bdcr & kRtcEn)) {
    error = state.where_key("bkp.dr1") +
            "bkp.dr1 says the clock was set, but rcc.bdcr has the RTC stopped (the station starts its RTC before "
            "it marks the clock as set, and nothing but a reset of the whole domain stops it)";
    return false;
  }
  if (s.rtc.prl < kFastestPrescaler) {
    error = state.where_key("rtc.prl") + "rtc.prl " + hex(s.rtc.prl) + " would have the RTC count " +
            std::to_string(32768 / (s.rtc.prl + 1)) +
            " times a second; the station's clock counts seconds (0x7FFF) and no prescaler below " +
            hex(kFastestPrescaler) + " is one it runs with";
    return false;
  }
  return true;
}

}  // namespace

void store_backup_domain(const vmcu::BackupDomain::Snapshot& s, BoardState& state) {
  state.set_number("battery", s.battery ? 1 : 0);
  if (!s.battery) return;  // nothing else survives
  state.set_number("rcc.bdcr", s.bdcr);
  state.set_number("rtc.prl", s.rtc.prl);
  state.set_number("rtc.div", s.rtc.div);
  state.set_number("rtc.cnt", s.rtc.cnt);
  state.set_number("rtc.alr", s.rtc.alr);
  for (size_t i = 0; i < s.dr.size(); ++i) state.set_number("bkp.dr" + std::to_string(i + 1), s.dr[i]);
  state.set_number("bkp.rtccr", s.rtccr);
  state.set_number("bkp.cr", s.bkp_cr);
  state.set_number("bkp.csr", s.bkp_csr);
}

bool read_backup_domain(BoardState& state, vmcu::BackupDomain::Snapshot& out, std::string& error) {
  vmcu::BackupDomain::Snapshot s;
  uint32_t v = 0;
  if (!state.take_number("battery", 1, v, error)) return false;
  s.battery = v != 0;
  if (s.battery) {
    struct Field {
      const char* key;
      uint32_t max;
      uint32_t* into;
    };
    uint32_t dr[10] = {}, rtccr = 0, cr = 0, csr = 0;
    std::vector<Field> fields = {
        {"rcc.bdcr", 0xFFFF, &s.bdcr},
        {"rtc.prl", 0xFFFFF, &s.rtc.prl},
        {"rtc.div", 0xFFFFF, &s.rtc.div},
        {"rtc.cnt", 0xFFFFFFFF, &s.rtc.cnt},
        {"rtc.alr", 0xFFFFFFFF, &s.rtc.alr},
        {"bkp.rtccr", 0x3FF, &rtccr},
        {"bkp.cr", 0x3, &cr},
        {"bkp.csr", 0x4, &csr},
    };
    static const char* const kDr[] = {"bkp.dr1", "bkp.dr2", "bkp.dr3", "bkp.dr4", "bkp.dr5",
                                      "bkp.dr6", "bkp.dr7", "bkp.dr8", "bkp.dr9", "bkp.dr10"};
    for (size_t i = 0; i < 10; ++i) fields.push_back({kDr[i], 0xFFFF, &dr[i]});
    for (const Field& f : fields)
      if (!state.take_number(f.key, f.max, *f.into, error)) return false;
    if ((s.bdcr & ~0x8305u) != 0) {  // LSEON, LSEBYP, RTCSEL, RTCEN
      error = state.where_key("rcc.bdcr") + "rcc.bdcr holds bits that the backup domain does not keep";
      return false;
    }
    if (s.rtc.div > s.rtc.prl) {
      error = state.where_key("rtc.div") + "rtc.div is above rtc.prl";
      return false;
    }
    if (!startable_rtc(state, s, dr[0], error)) return false;
    for (size_t i = 0; i < 10; ++i) s.dr[i] = static_cast<uint16_t>(dr[i]);
    s.rtccr = static_cast<uint16_t>(rtccr);
    s.bkp_cr = static_cast<uint16_t>(cr);
    s.bkp_csr = static_cast<uint16_t>(csr);
  }
  out = s;
  return true;
}

// ---- the dataflash ----

namespace {
constexpr const char* kPagePrefix = "dataflash.page.";
}  // namespace

DataflashPages written_pages(const Dataflash& flash) {
  DataflashPages pages;
  for (unsigned n = 0; n < Dataflash::kPages; ++n)
    if (!flash.erased(n)) pages.emplace_back(n, flash.page(n));
  return pages;
}

void store_dataflash(const DataflashPages& pages, BoardState& state) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const auto& [n, page] : pages) {
    size_t used = page.size();
    while (used > 0 && page[used - 1] == 0xFF) --used;
    std::string text;
    for (size_t i = 0; i < used; ++i) {
      text += kDigits[page[i] >> 4];
      text += kDigits[page[i] & 0xF];
    }
    state.set(kPagePrefix + std::to_string(n), text);
  }
}

bool read_dataflash(BoardState& state, DataflashPages& pages, std::string& error) {
  DataflashPages read;
  std::map<uint64_t, std::string> seen;  // page number: its key
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (const std::string& key : state.keys_with_prefix(kPagePrefix)) {
    const std::string number = key.substr(std::string(kPagePrefix).size());
    uint64_t n = 0;
    bool too_large = false;
    const bool decimal = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    if (!decimal || !parse_number(number, n, too_large) || n >= Dataflash::kPages) {
      error =
          state.where_key(key) + shown(key) + ": the page number is not 0.." + std::to_string(Dataflash::kPages - 1);
      return false;
    }
    if (const auto [it, first] = seen.emplace(n, key); !first) {
      error = state.where_key(key) + shown(key) + " is page " + std::to_string(n) + " again (first on line " +
              std::to_string(state.line_of(it->second)) + " as " + shown(it->second) + ")";
      return false;
    }
    std::string text;
    if (!state.take(key, text, error)) return false;
    if (text.size() % 2 != 0) {
      error = state.where_key(key) + key + ": an odd number of hexadecimal digits";
      return false;
    }
    if (text.size() / 2 > Dataflash::kPageSize) {
      error = state.where_key(key) + key + ": " + std::to_string(text.size() / 2) + " bytes, more than a page's " +
              std::to_string(Dataflash::kPageSize);
      return false;
    }
    Dataflash::Page page;
    page.fill(0xFF);
    for (size_t i = 0; i < text.size(); i += 2) {
      const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
      if (hi < 0 || lo < 0) {
        error = state.where_key(key) + key + ": '" + text.substr(hi < 0 ? i : i + 1, 1) +
                "' is not a hexadecimal digit (byte " + std::to_string(i / 2) + ")";
        return false;
      }
      page[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    read.emplace_back(static_cast<unsigned>(n), page);
  }
  pages = std::move(read);
  return true;
}

// ---- the whole board ----

bool parse_board_state(std::string_view text, const std::string& name, BoardStateContents& out, std::string& error) {
  BoardState state;
  if (!state.parse(text, name, error)) return false;
  BoardStateContents read;
  if (!read_backup_domain(state, read.backup, error)) return false;
  if (!read_dataflash(state, read.pages, error)) return false;
  if (!state.check_all_taken(error)) return false;
  out = std::move(read);
  return true;
}

std::string board_state_text(const BoardStateContents& contents) {
  BoardState state;
  store_backup_domain(contents.backup, state);
  store_dataflash(contents.pages, state);
  return state.text();
}

bool load_board_state(Board& board, const std::string& path, std::string& error) {
  std::string text;
  if (!read_input_file(path, "board state file", kMaxStateBytes, text, error)) return false;
  // Everything is checked before anything is applied.
  BoardStateContents contents;
  if (!parse_board_state(text, path, contents, error)) return false;
  board.mcu().backup().restore(contents.backup);
  board.dataflash().erase_all();
  for (const auto& [n, page] : contents.pages) board.dataflash().set_page(n, page);
  return true;
}

bool save_board_state(Board& board, const std::string& path, std::string& error) {
  BoardState state;
  store_backup_domain(board.mcu().backup().snapshot(), state);
  store_dataflash(written_pages(board.dataflash()), state);
  return state.save(path, error);
}

// ---- the start time ----

namespace {

constexpr bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 2001-01-01 to the given date.
int64_t days_since_epoch(int y, int m, int d) {
  int64_t days = 0;
  for (int year = 2001; year < y; ++year) days += is_leap(year) ? 366 : 365;
  for (int month = 1; month < m; ++month) days += days_in_month(y, month);
  return days + d - 1;
}

}  // namespace

bool parse_start_time(std::string_view text, uint32_t& seconds, std::string& error) {
  const std::string shown = "start time \"" + sim::shown(text) + "\": ";
  // YYYY-MM-DDTHH:MM:SS
  static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
  bool shape = text.size() == kPattern.size();
  for (size_t i = 0; shape && i < text.size(); ++i)
    shape = kPattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kPattern[i];
  if (!shape) {
    error = shown + "expected the form 2026-12-22T08:30:00";
    return false;
  }
  auto field = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2), s = field(17, 2);
  if (mo < 1 || mo > 12) {
    error = shown + "month " + std::to_string(mo) + " is not 1..12";
    return false;
  }
  if (d < 1 || d > days_in_month(y, mo)) {
    error =
        shown + "day " + std::to_string(d) + " is not in that month (1.." + std::to_string(days_in_month(y, mo)) + ")";
    return false;
  }
  if (h > 23 || mi > 59 || s > 59) {
    error = shown + "the time of day is not 00:00:00..23:59:59";
    return false;
  }
  if (y < 2001) {
    error = shown + "before 2001-01-01T00:00:00, where the clock's count starts";
    return false;
  }
  const int64_t total = days_since_epoch(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  if (total > 0xFFFFFFFFll) {
    error = shown + "after 2137-02-07T06:28:15, the last second the clock can count";
    return false;
  }
  seconds = static_cast<uint32_t>(total);
  return true;
}

}  // namespace sim
