#include "src/canon/canon_runs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "src/canon/canon.hpp"
#include "src/canon/canon_run_masks.hpp"
#include "src/text/utf8.hpp"

namespace velkor::canon::detail {

namespace {

// Value of each byte in an alphabet; bytes outside it never reach the tables.
using ValueTable = std::array<std::uint8_t, 256>;

constexpr ValueTable kBase64 = [] {
  ValueTable table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0' + 52);
  table['+'] = table['-'] = 62;
  table['/'] = table['_'] = 63;
  return table;
}();

constexpr ValueTable kHex = [] {
  ValueTable table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();

constexpr ValueTable kBase32 = [] {
  ValueTable table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a');
  for (int c = '2'; c <= '7'; ++c) table[c] = static_cast<std::uint8_t>(c - '2' + 26);
  return table;
}();

// Decodes `run` into `out`: the values of its characters joined into one bit string, most
// significant bit first, cut into bytes from the start, the bits left over at the end dropped.
// Gives true when the bytes are valid UTF-8. The bytes are checked as they are produced (after 4,
// 8, 16, ... characters), so a run whose first bytes already cannot be UTF-8 is given up early.
bool decode_run(std::string_view run, const ValueTable& table, unsigned bits, std::string& out) {
  out.clear();
  std::size_t checked = 0;
  std::size_t next_check = 4;
  std::uint32_t acc = 0;
  unsigned held = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    acc = (acc << bits) | table[static_cast<unsigned char>(run[i])];
    held += bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((acc >> held) & 0xFFU));
    }
    acc &= (1U << held) - 1U;
    if (i + 1 == next_check) {
      checked = text::utf8::validate_from(out, checked);
      if (checked == std::string_view::npos) return false;
      next_check *= 2;
    }
  }
  return text::utf8::validate_from(out, checked) == out.size();
}

// One run decoder: follows the runs of its alphabet through the block masks and decodes each long
// enough run as it ends.
class RunDecoder {
 public:
  RunDecoder(std::string_view text, const ValueTable& table, unsigned bits, bool even,
             std::size_t min_len, std::size_t max_results, std::vector<std::string>& out)
      : text_(text),
        table_(table),
        bits_(bits),
        even_(even),
        min_len_(min_len),
        max_results_(max_results),
        out_(out) {}

  [[nodiscard]] bool full() const { return out_.size() >= max_results_; }

  // Reads the runs of the block of `count` (1 to 64) bytes at `offset`, whose alphabet bits are
  // `mask` (bits from `count` on clear). Only the runs that touch the block's ends and the long
  // runs inside it are looked at one by one; short runs inside cost a few mask operations per
  // block.
  void feed(std::uint64_t mask, std::size_t offset, std::size_t count) {
    if (full()) return;
    std::uint64_t inner = mask;
    if (in_run_) {
      const auto ones = static_cast<std::size_t>(std::countr_one(inner));
      if (ones >= count) return;  // the open run goes on
      in_run_ = false;
      end_run(run_start_, offset + ones);
      if (full()) return;
      inner &= ~low_bits(ones);
    }
    // The run that reaches the block's last byte stays open for the next block.
    const auto top = static_cast<std::size_t>(std::countl_one(inner << (64 - count)));
    if (top > 0) inner &= low_bits(count - top);
    for (std::uint64_t starts = long_run_starts(inner); starts != 0 && !full();) {
      const auto start = static_cast<std::size_t>(std::countr_zero(starts));
      const auto size = static_cast<std::size_t>(std::countr_one(inner >> start));
      end_run(offset + start, offset + start + size);
      starts &= ~low_bits(start + size);
    }
    if (top > 0) {
      in_run_ = true;
      run_start_ = offset + count - top;
    }
  }

  // Ends a run still open at the end of the text.
  void finish() {
    if (in_run_ && !full()) end_run(run_start_, text_.size());
    in_run_ = false;
  }

 private:
  // The lowest `n` (0 to 64) bits.
  static std::uint64_t low_bits(std::size_t n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1U;
  }

  // Bit i is set when bits i to i + min_len - 1 of `bits` are all set: the starts of runs of at
  // least min_len ones that lie inside the 64 bits.
  [[nodiscard]] std::uint64_t long_run_starts(std::uint64_t bits) const {
    std::size_t covered = 1;
    while (covered < min_len_ && bits != 0) {
      const std::size_t step = std::min(covered, min_len_ - covered);
      bits &= step >= 64 ? 0 : bits >> step;
      covered += step;
    }
    return bits;
  }

  void end_run(std::size_t start, std::size_t end) {
    const std::size_t size = end - start;
    if (size < min_len_ || (even_ && size % 2 != 0)) return;
    if (decode_run(text_.substr(start, size), table_, bits_, scratch_) &&
        is_mostly_printable(scratch_)) {
      out_.push_back(scratch_);
    }
  }

  std::string_view text_;
  const ValueTable& table_;
  unsigned bits_;
  bool even_;
  std::size_t min_len_;
  std::size_t max_results_;
  std::vector<std::string>& out_;
  bool in_run_ = false;
  std::size_t run_start_ = 0;
  std::string scratch_;
};

}  // namespace

RunResults decode_runs(std::string_view text, std::size_t min_len, std::size_t max_results) {
  RunResults results;
  if (max_results == 0) return results;
  RunDecoder base64(text, kBase64, 6, false, min_len, max_results, results.base64);
  RunDecoder hex(text, kHex, 4, true, min_len, max_results, results.hex);
  RunDecoder base32(text, kBase32, 5, false, min_len, max_results, results.base32);
  for (std::size_t offset = 0; offset < text.size(); offset += 64) {
    if (base64.full() && hex.full() && base32.full()) break;
    const std::size_t count = std::min<std::size_t>(64, text.size() - offset);
    const RunMasks masks = classify_block(text.data() + offset, count);
    if (!base64.full()) base64.feed(masks.base64, offset, count);
    if (!hex.full()) hex.feed(masks.hex, offset, count);
    if (!base32.full()) base32.feed(masks.base32, offset, count);
  }
  base64.finish();
  hex.finish();
  base32.finish();
  return results;
}

}  // namespace velkor::canon::detail
