// Static stack check of the firmware image.
//
// Frames and calls of our own code come from the compiler: -fstack-usage and
// -fcallgraph-info=su leave a .ci file beside each object, a graph of the
// functions of that unit with their static frame sizes and their calls
// (indirect calls as the node "__indirect_call"). Functions that arrive
// precompiled (the C library, libgcc) have no .ci file; for them, and as a
// cross-check of inline assembly, the linked image is disassembled: every
// push, store with pre-decrement of sp and sub from sp adds to the frame, and
// every bl/b to another function is a call. The graph is the union of both.
//
// For each root the tool finds the deepest call path and compares it with the
// stack the root runs on:
//   task     the task's declared depth minus the words the port keeps on a
//            task stack for a context switch, and minus the words lost to
//            the stack top's 8-byte alignment: the kernel leaves the top
//            word unused and rounds the top down to 8 bytes from a base the
//            heap aligns to 8, which costs 2 words for an even depth and 1
//            for an odd one;
//   startup  the main stack (its size read from the image), which after the
//            start-up also carries the interrupt handlers, one level of
//            nesting per priority level, each with the frame the core stacks.
// A path fits when it plus the margin (percent of the path) fits.
//
// Calls through pointers are reported and must be resolved in the config
// ("indirect caller targets..."); recursion must be bounded there
// ("recursion function depth"). Unresolved pointer calls, unbounded
// recursion, frames of dynamic size and paths that do not fit fail the check.
//
//   stackcheck --config FILE --elf IMAGE --objdump TOOL --nm TOOL CIFILE...
//   stackcheck ... --ci-list FILE      (one .ci path a line)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string config;
  std::string elf;
  std::string objdump = "arm-none-eabi-objdump";
  std::string nm = "arm-none-eabi-nm";
  std::vector<std::string> ci_files;
  bool verbose = false;
};

struct Task {
  std::string name;
  long words = 0;
  bool optional = false;  // a task nothing creates yet: skipped while it is not linked in
};

struct Config {
  std::vector<Task> tasks;
  long context_frame_words = 16;
  long exception_frame_words = 8;
  long margin_percent = 20;
  std::string startup;
  std::vector<std::vector<std::string>> interrupt_levels;
  std::map<std::string, std::vector<std::string>> indirect;  // caller -> target patterns
  std::map<std::string, long> recursion;                     // function -> depth bound
};

// One function of the image.
struct Func {
  uint32_t addr = 0;
  std::vector<std::string> names;
  long frame_ci = -1;       // from the compiler, -1: none
  long frame_disasm = 0;    // from the instructions
  bool ci_dynamic = false;  // frame of unbounded dynamic size
  bool disasm_dynamic = false;
  bool indirect = false;  // calls through a pointer
  std::set<int> callees;
  std::string disasm_note;  // first reason of disasm_dynamic / indirect
  std::string pretty;       // the compiler's readable name, when it has one
  long frame() const { return std::max(frame_ci, frame_disasm); }
  const std::string& name() const { return names.front(); }
  const std::string& shown() const { return pretty.empty() ? names.front() : pretty; }
};

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "stackcheck: " << msg << "\n";
  std::exit(2);
}

std::string run(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) die("cannot run: " + cmd);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::vector<std::string> split_ws(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  std::string w;
  while (in >> w) v.push_back(w);
  return v;
}

bool glob_match(const std::string& pattern, const std::string& name) {
  if (!pattern.empty() && pattern.back() == '*') {
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == name;
}

Config read_config(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read config " + path);
  Config c;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    auto w = split_ws(line);
    if (w.empty()) continue;
    auto need = [&](size_t n) {
      if (w.size() < n) die(path + ":" + std::to_string(lineno) + ": too few fields");
    };
    const std::string& k = w[0];
    if (k == "task") {
      need(3);
      c.tasks.push_back({w[1], std::stol(w[2]), w.size() > 3 && w[3] == "optional"});
    } else if (k == "context_frame") {
      need(2);
      c.context_frame_words = std::stol(w[1]);
    } else if (k == "exception_frame") {
      need(2);
      c.exception_frame_words = std::stol(w[1]);
    } else if (k == "margin") {
      need(2);
      c.margin_percent = std::stol(w[1]);
    } else if (k == "startup") {
      need(2);
      c.startup = w[1];
    } else if (k == "interrupts") {
      need(2);
      c.interrupt_levels.emplace_back(w.begin() + 1, w.end());
    } else if (k == "indirect") {
      need(3);
      auto& t = c.indirect[w[1]];
      t.insert(t.end(), w.begin() + 2, w.end());
    } else if (k == "recursion") {
      need(3);
      c.recursion[w[1]] = std::stol(w[2]);
    } else {
      die(path + ":" + std::to_string(lineno) + ": unknown key " + k);
    }
  }
  return c;
}

// ---------------- the image ----------------

struct Image {
  std::vector<Func> funcs;
  std::map<uint32_t, int> by_addr;
  std::multimap<std::string, int> by_name;
  std::map<std::string, uint32_t> symbols;  // every symbol's value

  int find(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? -1 : it->second;
  }
  std::vector<int> find_all(const std::string& name) const {
    std::vector<int> v;
    auto [a, b] = by_name.equal_range(name);
    for (auto it = a; it != b; ++it) v.push_back(it->second);
    return v;
  }
};

int reg_count(const std::string& list) {
  // "{r4, r5, r6, lr}" or "{r4-r7, lr}"
  auto reg_num = [](std::string r) -> int {
    static const std::map<std::string, int> alias = {{"sb", 9},  {"sl", 10}, {"fp", 11}, {"ip", 12},
                                                     {"sp", 13}, {"lr", 14}, {"pc", 15}};
    if (auto it = alias.find(r); it != alias.end()) return it->second;
    if (r.size() > 1 && r[0] == 'r') return std::atoi(r.c_str() + 1);
    return -1;
  };
  auto open = list.find('{'), close = list.find('}');
  if (open == std::string::npos || close == std::string::npos) return 0;
  std::string inner = list.substr(open + 1, close - open - 1);
  int n = 0;
  std::stringstream ss(inner);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    if (item.empty()) continue;
    if (auto dash = item.find('-'); dash != std::string::npos) {
      int a = reg_num(item.substr(0, dash)), b = reg_num(item.substr(dash + 1));
      n += (a >= 0 && b >= a) ? b - a + 1 : 1;
    } else {
      ++n;
    }
  }
  return n;
}

long immediate(const std::string& ops) {
  auto h = ops.rfind('#');
  if (h == std::string::npos) return -1;
  return std::strtol(ops.c_str() + h + 1, nullptr, 0);
}

// "8000234 <SystemInit>" -> "SystemInit"; "<foo+0x1c>" -> "foo" with offset set.
bool branch_target(const std::string& ops, std::string& name, bool& has_offset) {
  auto lt = ops.rfind('<'), gt = ops.rfind('>');
  if (lt == std::string::npos || gt == std::string::npos || gt < lt) return false;
  name = ops.substr(lt + 1, gt - lt - 1);
  has_offset = false;
  if (auto plus = name.find('+'); plus != std::string::npos) {
    name.erase(plus);
    has_offset = true;
  }
  return true;
}

std::string base_mnemonic(std::string m) {
  if (m.size() > 2 && (m.compare(m.size() - 2, 2, ".n") == 0 || m.compare(m.size() - 2, 2, ".w") == 0))
    m.erase(m.size() - 2);
  return m;
}

bool is_branch(const std::string& m) {
  static const std::set<std::string> b = {"b",   "bl",  "beq", "bne", "bcs", "bhs", "bcc", "blo", "bmi", "bpl", "bvs",
                                          "bvc", "bhi", "bls", "bge", "blt", "bgt", "ble", "bal", "cbz", "cbnz"};
  return b.count(m) > 0;
}

// Reads the symbol table and the disassembly of the image.
Image read_image(const Options& o) {
  Image img;
  // Text symbols by address, to join aliases (one address, several names).
  std::map<uint32_t, std::vector<std::string>> text_names;
  {
    std::istringstream in(run(o.nm + " -n --defined-only '" + o.elf + "'"));
    std::string line;
    while (std::getline(in, line)) {
      auto w = split_ws(line);
      if (w.size() < 3) continue;
      uint32_t v = static_cast<uint32_t>(std::stoul(w[0], nullptr, 16));
      img.symbols[w[2]] = v;
      if (w[1] == "T" || w[1] == "t" || w[1] == "W" || w[1] == "w") {
        text_names[v & ~1u].push_back(w[2]);
      }
    }
  }

  std::istringstream in(run(o.objdump + " -d --no-show-raw-insn '" + o.elf + "'"));
  std::string line;
  int cur = -1;
  std::string last_insn_mnemonic, last_insn_ops;
  bool code_ended = false;  // data or padding after the last instruction
  // Per function: target names of its calls, resolved once all functions are known.
  std::vector<std::vector<std::string>> call_names;
  std::vector<bool> falls_through;

  auto finish = [&]() {
    if (cur < 0) return;
    // A block whose last line is an instruction other than a return or an
    // unconditional jump runs on into the next symbol (assembly entry points
    // sharing a body). Data or padding after it (a literal pool after a call
    // that does not return) means the code ends there.
    const std::string m = base_mnemonic(last_insn_mnemonic);
    bool ends = m.empty() || m == "b" || m == "bx" || m == "udf" ||
                ((m == "pop" || m == "ldmia" || m == "ldm") && last_insn_ops.find("pc") != std::string::npos) ||
                (m == "ldr" && last_insn_ops.rfind("pc", 0) == 0);
    falls_through[cur] = !ends && !code_ended;
  };

  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Function header: "08000130 <Reset_Handler>:"
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.back() == ':' &&
        line.find(" <") != std::string::npos) {
      finish();
      uint32_t addr = static_cast<uint32_t>(std::stoul(line, nullptr, 16));
      auto lt = line.find('<'), gt = line.rfind('>');
      std::string name = line.substr(lt + 1, gt - lt - 1);
      Func f;
      f.addr = addr;
      auto tn = text_names.find(addr);
      if (tn != text_names.end()) {
        f.names = tn->second;
      }
      if (std::find(f.names.begin(), f.names.end(), name) == f.names.end()) f.names.insert(f.names.begin(), name);
      cur = static_cast<int>(img.funcs.size());
      img.funcs.push_back(f);
      call_names.emplace_back();
      falls_through.push_back(false);
      img.by_addr[addr] = cur;
      for (auto& n : img.funcs[cur].names) img.by_name.emplace(n, cur);
      last_insn_mnemonic.clear();
      last_insn_ops.clear();
      code_ended = false;
      continue;
    }
    if (cur < 0) continue;
    if (line.find("...") != std::string::npos && line.find(":\t") == std::string::npos) {
      code_ended = true;  // zero fill
      continue;
    }
    // Instruction: " 8000132:\tldr\tr3, [pc, #52]\t@ ..."
    auto colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    std::string rest = line.substr(colon + 2);
    auto tab = rest.find('\t');
    std::string mnem = rest.substr(0, tab);
    std::string ops = tab == std::string::npos ? "" : rest.substr(tab + 1);
    if (auto at = ops.find("\t@"); at != std::string::npos) ops.erase(at);
    if (mnem.empty() || mnem[0] == '.') {  // literal data
      code_ended = true;
      continue;
    }
    Func& f = img.funcs[cur];
    const std::string m = base_mnemonic(mnem);
    // Padding between functions: nop, and the zero halfword (movs r0, r0).
    const bool padding = m == "nop" || (m == "movs" && ops == "r0, r0");
    if (!padding) {
      last_insn_mnemonic = mnem;
      last_insn_ops = ops;
      code_ended = false;
    } else {
      code_ended = true;
    }

    if (m == "push" || ((m == "stmdb" || m == "stmfd") && ops.rfind("sp!", 0) == 0)) {
      f.frame_disasm += 4L * reg_count(ops);
    } else if ((m == "sub" || m == "subw") && ops.rfind("sp,", 0) == 0) {
      // "sp, #16" or "sp, sp, #1024"; a register operand is a dynamic frame.
      long imm = immediate(ops);
      if (imm >= 0) {
        f.frame_disasm += imm;
      } else {
        f.disasm_dynamic = true;
        if (f.disasm_note.empty()) f.disasm_note = mnem + " " + ops;
      }
    } else if (m.rfind("str", 0) == 0 && ops.find("[sp, #-") != std::string::npos &&
               ops.find("]!") != std::string::npos) {
      f.frame_disasm += -std::strtol(ops.c_str() + ops.find("[sp, #") + 6, nullptr, 0);
    } else if (is_branch(m)) {
      std::string target;
      bool off = false;
      if (branch_target(ops, target, off)) {
        bool self = std::find(f.names.begin(), f.names.end(), target) != f.names.end();
        // A branch inside the function is no call; a bl to its own entry is recursion.
        if (!self || (m == "bl" && !off)) call_names[cur].push_back(target);
      }
    } else if (m == "blx" || (m == "bx" && ops != "lr" && ops != "r14")) {
      f.indirect = true;
      if (f.disasm_note.empty()) f.disasm_note = mnem + " " + ops;
    } else if ((m == "ldr" || m == "mov") && ops.rfind("pc,", 0) == 0 && ops.find("[sp]") == std::string::npos &&
               ops.find(", lsl #2]") == std::string::npos) {
      // (ldr pc, [rA, rB, lsl #2] is a jump table of the function itself.)
      f.indirect = true;
      if (f.disasm_note.empty()) f.disasm_note = mnem + " " + ops;
    }
  }
  finish();

  for (size_t i = 0; i < img.funcs.size(); ++i) {
    for (auto& n : call_names[i]) {
      for (int t : img.find_all(n)) img.funcs[i].callees.insert(t);
    }
    if (falls_through[i] && i + 1 < img.funcs.size()) {
      img.funcs[i].callees.insert(static_cast<int>(i + 1));
    }
  }
  return img;
}

// ---------------- the compiler's call graph ----------------

std::string strip_unit(const std::string& title) {
  auto c = title.rfind(':');
  return c == std::string::npos ? title : title.substr(c + 1);
}

std::string quoted_after(const std::string& line, const std::string& key) {
  auto k = line.find(key);
  if (k == std::string::npos) return {};
  auto q1 = line.find('"', k + key.size());
  if (q1 == std::string::npos) return {};
  auto q2 = line.find('"', q1 + 1);
  while (q2 != std::string::npos && line[q2 - 1] == '\\') q2 = line.find('"', q2 + 1);
  if (q2 == std::string::npos) return {};
  return line.substr(q1 + 1, q2 - q1 - 1);
}

void read_ci(Image& img, const std::string& path, std::vector<std::string>& missing_files) {
  std::ifstream in(path);
  if (!in) {
    missing_files.push_back(path);
    return;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("node:", 0) == 0) {
      std::string name = strip_unit(quoted_after(line, "title:"));
      std::string label = quoted_after(line, "label:");
      auto b = label.find(" bytes (");
      if (b == std::string::npos) continue;  // external: no frame here
      auto start = label.rfind("\\n", b);
      start = start == std::string::npos ? 0 : start + 2;
      long bytes = std::strtol(label.c_str() + start, nullptr, 10);
      std::string kind = label.substr(b + 8, label.find(')', b) - b - 8);
      const std::string pretty = label.substr(0, label.find("\\n"));
      for (int f : img.find_all(name)) {
        if (img.funcs[f].pretty.empty()) img.funcs[f].pretty = pretty;
        img.funcs[f].frame_ci = std::max(img.funcs[f].frame_ci, bytes);
        if (kind.find("dynamic") != std::string::npos && kind.find("bounded") == std::string::npos)
          img.funcs[f].ci_dynamic = true;
      }
    } else if (line.rfind("edge:", 0) == 0) {
      std::string from = strip_unit(quoted_after(line, "sourcename:"));
      std::string to = strip_unit(quoted_after(line, "targetname:"));
      for (int f : img.find_all(from)) {
        if (to == "__indirect_call") {
          img.funcs[f].indirect = true;
        } else {
          for (int t : img.find_all(to)) {
            if (t != f || from == to) img.funcs[f].callees.insert(t);
          }
        }
      }
    }
  }
}

// ---------------- analysis ----------------

struct Analysis {
  const Image& img;
  const Config& cfg;
  // Resolved call edges (direct + configured indirect targets).
  std::vector<std::set<int>> edges;
  std::vector<std::string> problems;  // failures
  std::vector<std::string> notes;     // reported, not failures
  std::set<int> reported;             // functions already reported

  // Strongly connected components (recursion).
  std::vector<int> comp;
  std::vector<std::vector<int>> comps;
  std::vector<long> memo;
  std::vector<int> best_next;  // component -> best successor component
  std::vector<long> comp_self;

  Analysis(const Image& i, const Config& c) : img(i), cfg(c) {
    edges.resize(img.funcs.size());
    for (size_t f = 0; f < img.funcs.size(); ++f) {
      edges[f] = img.funcs[f].callees;
      for (const auto& n : img.funcs[f].names) {
        auto it = cfg.indirect.find(n);
        if (it == cfg.indirect.end()) continue;
        bool any = false;
        for (const auto& pat : it->second) {
          for (const auto& [name, idx] : img.by_name) {
            if (glob_match(pat, name)) {
              edges[f].insert(idx);
              any = true;
            }
          }
        }
        if (!any) notes.push_back("no target given for the pointer calls of " + n + " is in the image");
      }
    }
    tarjan();
  }

  void tarjan() {
    const int n = static_cast<int>(img.funcs.size());
    comp.assign(n, -1);
    std::vector<int> index(n, -1), low(n, 0), stack;
    std::vector<bool> on(n, false);
    int counter = 0;
    // Iterative Tarjan: call chains in libraries can be deep.
    for (int root = 0; root < n; ++root) {
      if (index[root] >= 0) continue;
      std::vector<std::pair<int, std::set<int>::const_iterator>> work;
      auto push = [&](int v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on[v] = true;
        work.emplace_back(v, edges[v].begin());
      };
      push(root);
      while (!work.empty()) {
        auto& [v, it] = work.back();
        if (it != edges[v].end()) {
          int w = *it++;
          if (index[w] < 0) {
            push(w);
          } else if (on[w]) {
            low[v] = std::min(low[v], index[w]);
          }
          continue;
        }
        if (low[v] == index[v]) {
          std::vector<int> members;
          int w;
          do {
            w = stack.back();
            stack.pop_back();
            on[w] = false;
            comp[w] = static_cast<int>(comps.size());
            members.push_back(w);
          } while (w != v);
          comps.push_back(members);
        }
        int done = v;
        work.pop_back();
        if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      }
    }
    memo.assign(comps.size(), -1);
    best_next.assign(comps.size(), -1);
    comp_self.assign(comps.size(), 0);
  }

  bool recursive(int c) const {
    if (comps[c].size() > 1) return true;
    int f = comps[c][0];
    return edges[f].count(f) > 0;
  }

  std::string names_of(int c) const {
    std::string s;
    for (int f : comps[c]) s += (s.empty() ? "" : ", ") + img.funcs[f].shown();
    return s;
  }

  void report_function(int f, const std::string& root) {
    if (!reported.insert(f).second) return;
    const Func& fn = img.funcs[f];
    if (fn.ci_dynamic || fn.disasm_dynamic) {
      problems.push_back(fn.name() + " (on the path of " + root + ") has a frame of dynamic size" +
                         (fn.disasm_note.empty() ? "" : " [" + fn.disasm_note + "]"));
    }
    if (fn.indirect) {
      bool resolved = false;
      std::string targets;
      for (const auto& n : fn.names) {
        auto it = cfg.indirect.find(n);
        if (it == cfg.indirect.end()) continue;
        resolved = true;
        for (const auto& t : it->second) targets += " " + t;
      }
      if (resolved) {
        notes.push_back("call through a pointer in " + fn.name() + " -> resolved to" + targets);
      } else {
        problems.push_back("call through a pointer in " + fn.name() + " (on the path of " + root +
                           ") is not resolved: add \"indirect " + fn.name() + " <targets>\" to the config" +
                           (fn.disasm_note.empty() ? "" : " [" + fn.disasm_note + "]"));
      }
    }
  }

  // Deepest stack from the entry of component c, in bytes.
  long depth(int c, const std::string& root) {
    if (memo[c] >= 0) return memo[c];
    memo[c] = 0;  // guards re-entry while computing (cannot happen on a DAG of components)
    long self = 0;
    for (int f : comps[c]) {
      report_function(f, root);
      self += img.funcs[f].frame();
    }
    if (recursive(c)) {
      long bound = -1;
      for (int f : comps[c])
        for (const auto& n : img.funcs[f].names)
          if (auto it = cfg.recursion.find(n); it != cfg.recursion.end()) bound = std::max(bound, it->second);
      if (bound < 0) {
        problems.push_back("unbounded recursion on the path of " + root + ": " + names_of(c) +
                           " (bound it with \"recursion <function> <depth>\" in the config)");
        bound = 1;
      } else {
        notes.push_back("recursion " + names_of(c) + " bounded to depth " + std::to_string(bound));
      }
      self *= bound;
    }
    comp_self[c] = self;
    long best = 0;
    int next = -1;
    for (int f : comps[c]) {
      for (int t : edges[f]) {
        int tc = comp[t];
        if (tc == c) continue;
        long d = depth(tc, root);
        if (next < 0 || d > best) {
          best = d;
          next = tc;
        }
      }
    }
    best_next[c] = next;
    memo[c] = self + best;
    return memo[c];
  }

  void print_path(int c, std::ostream& out) const {
    out << "      frame  depth  function\n";
    for (int k = c; k >= 0; k = best_next[k]) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "    %7ld %6ld  ", comp_self[k], memo[k]);
      out << buf;
      if (recursive(k))
        out << "[recursion] " << names_of(k) << "\n";
      else
        out << img.funcs[comps[k][0]].shown() << "\n";
    }
  }
};

bool fits(long need, long avail, long margin) { return need * (100 + margin) <= avail * 100; }

int find_root(const Image& img, const std::string& name) {
  int f = img.find(name);
  if (f >= 0) return f;
  // C++ names: match a function whose mangled name is that of `name` with any parameters.
  std::string prefix = "_Z" + std::to_string(name.size()) + name;
  // ... or one of the kernel's own tasks, in an anonymous namespace.
  std::string local = "_ZN12_GLOBAL__N_1" + std::to_string(name.size()) + name + "E";
  for (const auto& [n, idx] : img.by_name)
    if (n.rfind(prefix, 0) == 0 || n.rfind(local, 0) == 0) return idx;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--config")
      o.config = value();
    else if (a == "--elf")
      o.elf = value();
    else if (a == "--objdump")
      o.objdump = value();
    else if (a == "--nm")
      o.nm = value();
    else if (a == "--verbose")
      o.verbose = true;
    else if (a == "--ci-list") {
      std::ifstream in(value());
      std::string l;
      while (std::getline(in, l))
        if (!l.empty()) o.ci_files.push_back(l);
    } else if (!a.empty() && a[0] == '-')
      die("unknown option " + a);
    else
      o.ci_files.push_back(a);
  }
  if (o.config.empty() || o.elf.empty())
    die("usage: stackcheck --config FILE --elf IMAGE [--objdump T] [--nm T] CIFILE...");

  Config cfg = read_config(o.config);
  Image img = read_image(o);
  if (img.funcs.empty()) die("no code found in " + o.elf);
  std::vector<std::string> missing_ci;
  for (const auto& f : o.ci_files) read_ci(img, f, missing_ci);
  for (const auto& f : missing_ci) std::cout << "stackcheck: note: no call graph " << f << "\n";

  if (o.verbose) {
    for (const auto& f : img.funcs)
      if (f.frame_ci >= 0 && f.frame_ci != f.frame_disasm)
        std::cout << "stackcheck: frame of " << f.name() << ": compiler " << f.frame_ci << ", instructions "
                  << f.frame_disasm << "\n";
  }

  Analysis an(img, cfg);
  bool ok = true;
  const long m = cfg.margin_percent;
  auto verdict = [&](long need, long avail) {
    bool f = fits(need, avail, m);
    if (!f) ok = false;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: %ld of %ld bytes (%ld %%), %ld with the %ld %% margin, %ld bytes spare",
                  f ? "OK" : "DOES NOT FIT", need, avail, avail ? need * 100 / avail : 0, need * (100 + m) / 100, m,
                  avail - need);
    return std::string(buf);
  };

  // Tasks.
  for (const auto& t : cfg.tasks) {
    int f = find_root(img, t.name);
    if (f < 0 && t.optional) {
      std::cout << "stackcheck: task " << t.name << ": not in the image (nothing creates it yet), skipped\n";
      continue;
    }
    if (f < 0) {
      std::cout << "stackcheck: task " << t.name
                << ": FAIL, not in the image (no code creates it yet, or the name is wrong)\n";
      ok = false;
      continue;
    }
    int c = an.comp[f];
    long d = an.depth(c, t.name);
    const long aligned_off = t.words % 2 == 0 ? 2 : 1;
    long avail = 4 * (t.words - cfg.context_frame_words - aligned_off);
    std::cout << "stackcheck: task " << t.name << " (" << t.words << " words - " << cfg.context_frame_words
              << " of context - " << aligned_off << " of alignment = " << avail << " bytes): deepest path " << d
              << " bytes, " << verdict(d, avail) << "\n";
    an.print_path(c, std::cout);
  }

  // Start-up path and interrupts on the main stack.
  if (!cfg.startup.empty()) {
    auto lo = img.symbols.find("__main_stack_limit__"), hi = img.symbols.find("__main_stack_top__");
    if (lo == img.symbols.end() || hi == img.symbols.end()) die("main stack symbols missing in " + o.elf);
    long main_stack = static_cast<long>(hi->second - lo->second);
    int f = find_root(img, cfg.startup);
    if (f < 0) {
      std::cout << "stackcheck: start-up " << cfg.startup << ": FAIL, not in the image\n";
      ok = false;
    } else {
      int c = an.comp[f];
      long d = an.depth(c, cfg.startup);
      std::cout << "stackcheck: start-up path " << cfg.startup << ": " << d << " bytes\n";
      an.print_path(c, std::cout);
      long total = d;
      const long frame = 4 * cfg.exception_frame_words;
      for (const auto& level : cfg.interrupt_levels) {
        long worst = -1;
        int worst_c = -1;
        std::string worst_name;
        for (const auto& h : level) {
          int hf = find_root(img, h);
          if (hf < 0) {
            std::cout << "stackcheck: interrupt handler " << h << " not in the image (skipped)\n";
            continue;
          }
          long hd = an.depth(an.comp[hf], h);
          if (hd > worst) {
            worst = hd;
            worst_c = an.comp[hf];
            worst_name = h;
          }
        }
        if (worst_c < 0) continue;
        std::cout << "stackcheck: interrupt level {";
        for (size_t i = 0; i < level.size(); ++i) std::cout << (i ? " " : "") << level[i];
        std::cout << "}: deepest " << worst_name << " " << worst << " bytes + " << frame << " exception frame\n";
        an.print_path(worst_c, std::cout);
        total += worst + frame;
      }
      std::cout << "stackcheck: main stack (" << main_stack
                << " bytes): start-up path with every interrupt level nested " << total << " bytes, "
                << verdict(total, main_stack) << "\n";
    }
  }

  for (const auto& n : an.notes) std::cout << "stackcheck: note: " << n << "\n";
  for (const auto& p : an.problems) std::cout << "stackcheck: FAIL: " << p << "\n";
  if (!an.problems.empty()) ok = false;
  std::cout << (ok ? "stackcheck: every path fits" : "stackcheck: the stack check failed") << "\n";
  return ok ? 0 : 1;
}
