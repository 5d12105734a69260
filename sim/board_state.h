// The board's state file: what a battery or a flash chip keeps between runs
// of the program. A small text format of our own:
//
//   orvalis-board-state 2
//   # comments and blank lines are allowed
//   battery 1
//   rtc.cnt 0x30DA8A88
//   bkp.dr1 0xA5A5
//   dataflash.page.3 2D302E31323530303030303030
//   end crc32 45AC1B9A
//
// The first line names the format and its version; every other line is one
// `key value` pair, each key at most once, up to the end line: the CRC-32 of
// every byte before it (of the file as written, from its first byte to the
// newline before `end`), as 8 hexadecimal digits; nothing follows it. A file
// cut short, or with any byte changed, fails that check and is refused as
// damaged, before anything in it is looked at. Files of version 1, written
// before the end line was, have none and are read without it (so a file
// edited by hand can be given as version 1, without its end line; it is saved
// as version 2). Every part of the board takes its
// own keys; a key nobody takes is an error, so a misspelt key is not silently
// dropped. A file that cannot be read or is corrupt gives an error naming the
// file, the line and what is wrong, and the board is left as it was; the
// program must then not save over it. So is a clock state that no station
// reaches and its firmware could not start from (the RTC clocked from another
// source than its crystal, enabled with no clock, marked set but stopped, or
// counting faster than 128 times a second). Saving writes a temporary file and
// renames it over the old one (safe_files.h), so a failed save leaves the old
// file whole.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup_domain.h"
#include "dataflash.h"

namespace sim {

class Board;

class BoardState {
 public:
  static constexpr int kVersion = 2;  // what is written; 1 is read too

  bool load(const std::string& path, std::string& error);
  // The same for text already read; `name` stands for the file in messages.
  bool parse(std::string_view text, const std::string& name, std::string& error);
  bool save(const std::string& path, std::string& error) const;
  // The file's text as save() writes it, end line and all.
  std::string text() const;

  void set(const std::string& key, std::string value);
  void set_number(const std::string& key, uint32_t value);  // written in hex
  // Takes a key of the file: false with a message when it is missing or, for
  // a number, not a number of at most `max`.
  bool take(const std::string& key, std::string& value, std::string& error);
  bool take_number(const std::string& key, uint32_t max, uint32_t& value, std::string& error);
  // False with a message naming the first key that no part took.
  bool check_all_taken(std::string& error) const;
  // "board state file F, line N: " for the line that holds `key`.
  std::string where_key(const std::string& key) const;
  int line_of(const std::string& key) const;  // 0 when it is not in the file
  // The keys of the file that start with `prefix`, in file order.
  std::vector<std::string> keys_with_prefix(const std::string& prefix) const;

 private:
  struct Entry {
    std::string value;
    int line = 0;
    bool taken = false;
  };
  std::string where(int line) const;
  // Whether the file's end line is there and holds the checksum of what comes
  // before it; `header_line` is the header's line.
  bool check_end(std::string_view contents, int header_line, std::string& error) const;
  // "end crc32 XXXXXXXX" for the text before it.
  static std::string end_line(std::string_view before);

  std::string path_;
  std::vector<std::string> order_;
  std::map<std::string, Entry> entries_;
};

// The backup domain's part of the state.
void store_backup_domain(const vmcu::BackupDomain::Snapshot& domain, BoardState& state);
// Takes the domain's keys; false with a message at the first unsound one.
bool read_backup_domain(BoardState& state, vmcu::BackupDomain::Snapshot& out, std::string& error);

// The dataflash's part: one `dataflash.page.N HEX` line for each page that is
// not erased (N decimal 0..2047; the page's bytes as hexadecimal pairs, the
// erased 0xFF bytes at its end left out). A page given twice, under numbers
// spelt apart (7 and 0007), is refused.
using DataflashPages = std::vector<std::pair<unsigned, Dataflash::Page>>;
void store_dataflash(const DataflashPages& pages, BoardState& state);
// Takes the dataflash keys; false with a message at the first unsound one.
bool read_dataflash(BoardState& state, DataflashPages& pages, std::string& error);
// The pages of `flash` that are not erased.
DataflashPages written_pages(const Dataflash& flash);

// What a state file holds for the board, checked whole.
struct BoardStateContents {
  vmcu::BackupDomain::Snapshot backup;
  DataflashPages pages;
};
bool parse_board_state(std::string_view text, const std::string& name, BoardStateContents& out, std::string& error);
std::string board_state_text(const BoardStateContents& contents);

// The whole board from / to its state file.
bool load_board_state(Board& board, const std::string& path, std::string& error);
bool save_board_state(Board& board, const std::string& path, std::string& error);

// "2026-12-22T08:30:00" as seconds since 2001-01-01 00:00:00, the RTC's
// count; false with a one-line message for a malformed time or one outside
// 2001-01-01T00:00:00 .. 2137-02-07T06:28:15.
bool parse_start_time(std::string_view text, uint32_t& seconds, std::string& error);

}  // namespace sim
