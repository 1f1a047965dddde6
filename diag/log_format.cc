#include "diag/log_format.h"

#include <algorithm>
#include <cstdint>

namespace diag {
namespace {

// Collects output up to the capacity and counts all of it. Runs of units are
// copied whole: a log line is mostly literal text and arguments.
class BoundedSink {
 public:
  BoundedSink(char16_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(char16_t unit) { Repeat(unit, 1); }
  void Repeat(char16_t unit, size_t count) {
    if (const size_t room = Room(count); room > 0) std::fill_n(out_ + needed_, room, unit);
    needed_ += count;
  }
  void Append(const char16_t* text, size_t length) {
    if (const size_t room = Room(length); room > 0) std::copy_n(text, room, out_ + needed_);
    needed_ += length;
  }
  size_t Finish() {
    if (capacity_ > 0) out_[std::min(needed_, capacity_ - 1)] = u'\0';
    return needed_;
  }

 private:
  // How many of `count` more units fit before the NUL's place.
  size_t Room(size_t count) const {
    const size_t stored = capacity_ > 0 ? capacity_ - 1 : 0;
    return needed_ < stored ? std::min(count, stored - needed_) : 0;
  }

  char16_t* out_;
  size_t capacity_;
  size_t needed_ = 0;
};

struct Directive {
  bool leftAlign = false;
  bool zeroPad = false;
  bool plusSign = false;
  bool blankSign = false;
  bool alternate = false;
  size_t width = 0;
  int precision = -1;  // -1: none given
  bool wide64 = false;
  char16_t conversion = u'\0';
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

size_t ReadNumber(const char16_t*& p) {
  size_t value = 0;
  while (IsDigit(*p)) {
    value = std::min<size_t>(value * 10 + (*p - u'0'), 1u << 20);
    ++p;
  }
  return value;
}

// Reads the directive after '%'; p is left after its conversion character, or
// at the terminating NUL when the format ends inside it.
Directive ReadDirective(const char16_t*& p) {
  Directive d;
  for (;; ++p) {
    if (*p == u'-')
      d.leftAlign = true;
    else if (*p == u'0')
      d.zeroPad = true;
    else if (*p == u'+')
      d.plusSign = true;
    else if (*p == u' ')
      d.blankSign = true;
    else if (*p == u'#')
      d.alternate = true;
    else
      break;
  }
  d.width = ReadNumber(p);
  if (*p == u'.') {
    ++p;
    d.precision = static_cast<int>(ReadNumber(p));
  }
  if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
    d.wide64 = true;
    p += 3;
  } else if (p[0] == u'l' && p[1] == u'l') {
    d.wide64 = true;
    p += 2;
  } else if (*p == u'l' || *p == u'h') {
    ++p;
  }
  if (*p != u'\0') d.conversion = *p++;
  return d;
}

// The argument's integer bits; 0 when it is missing or text.
uint64_t IntegerBits(const LogArg* arg) {
  if (arg == nullptr) return 0;
  switch (arg->kind) {
    case LogArg::Kind::kSigned:
      return static_cast<uint64_t>(arg->signedValue);
    case LogArg::Kind::kUnsigned:
      return arg->unsignedValue;
    case LogArg::Kind::kText:
      return 0;
  }
  return 0;
}

void PutPadded(BoundedSink& sink, const Directive& d, const char16_t* body, size_t length) {
  const size_t padding = d.width > length ? d.width - length : 0;
  if (!d.leftAlign) sink.Repeat(u' ', padding);
  sink.Append(body, length);
  if (d.leftAlign) sink.Repeat(u' ', padding);
}

void PutInteger(BoundedSink& sink, const Directive& d, uint64_t bits) {
  const bool isSigned = d.conversion == u'd' || d.conversion == u'i';
  const unsigned base = (d.conversion == u'x' || d.conversion == u'X') ? 16 : 10;
  const char16_t* digitSet = d.conversion == u'X' ? u"0123456789ABCDEF" : u"0123456789abcdef";

  bool negative = false;
  uint64_t magnitude = d.wide64 ? bits : static_cast<uint32_t>(bits);
  if (isSigned) {
    const int64_t value = d.wide64 ? static_cast<int64_t>(bits) : static_cast<int32_t>(bits);
    negative = value < 0;
    magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  }

  char16_t digits[24];
  size_t count = 0;
  for (uint64_t rest = magnitude; rest != 0; rest /= base) digits[count++] = digitSet[rest % base];
  // Precision 0 with the value 0 prints no digit, as printf does.
  const size_t minimumDigits = d.precision < 0 ? 1 : static_cast<size_t>(d.precision);
  const size_t zeros = minimumDigits > count ? minimumDigits - count : 0;

  char16_t prefix[2];
  size_t prefixLength = 0;
  if (negative)
    prefix[prefixLength++] = u'-';
  else if (isSigned && d.plusSign)
    prefix[prefixLength++] = u'+';
  else if (isSigned && d.blankSign)
    prefix[prefixLength++] = u' ';
  else if (base == 16 && d.alternate && magnitude != 0) {
    prefix[prefixLength++] = u'0';
    prefix[prefixLength++] = d.conversion;
  }

  const size_t length = prefixLength + zeros + count;
  const size_t padding = d.width > length ? d.width - length : 0;
  const bool padWithZeros = d.zeroPad && !d.leftAlign && d.precision < 0;
  if (!d.leftAlign && !padWithZeros) sink.Repeat(u' ', padding);
  sink.Append(prefix, prefixLength);
  if (padWithZeros) sink.Repeat(u'0', padding);
  sink.Repeat(u'0', zeros);
  for (size_t i = count; i > 0; --i) sink.Put(digits[i - 1]);
  if (d.leftAlign) sink.Repeat(u' ', padding);
}

void PutText(BoundedSink& sink, const Directive& d, const LogArg* arg) {
  if (arg == nullptr || arg->kind != LogArg::Kind::kText) return PutPadded(sink, d, u"", 0);
  const char16_t* text = arg->text ? arg->text : u"(null)";
  size_t length = std::char_traits<char16_t>::length(text);
  if (d.precision >= 0) length = std::min(length, static_cast<size_t>(d.precision));
  PutPadded(sink, d, text, length);
}

void PutCharacter(BoundedSink& sink, const Directive& d, const LogArg* arg) {
  // A NUL character would end the line here, so it prints as nothing.
  const char16_t unit = static_cast<char16_t>(IntegerBits(arg));
  PutPadded(sink, d, &unit, unit == u'\0' ? 0 : 1);
}

}  // namespace

size_t FormatLogText(char16_t* out, size_t capacity, const char16_t* format, std::span<const LogArg> args) {
  BoundedSink sink(out, capacity);
  size_t nextArg = 0;
  const auto takeArg = [&]() -> const LogArg* { return nextArg < args.size() ? &args[nextArg++] : nullptr; };

  for (const char16_t* p = format ? format : u""; *p != u'\0';) {
    if (*p != u'%') {
      const char16_t* literal = p;
      while (*p != u'\0' && *p != u'%') ++p;
      sink.Append(literal, static_cast<size_t>(p - literal));
      continue;
    }
    const char16_t* start = p++;
    const Directive d = ReadDirective(p);
    switch (d.conversion) {
      case u'%':
        sink.Put(u'%');
        break;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
        PutInteger(sink, d, IntegerBits(takeArg()));
        break;
      case u's':
        PutText(sink, d, takeArg());
        break;
      case u'c':
        PutCharacter(sink, d, takeArg());
        break;
      default:
        sink.Append(start, static_cast<size_t>(p - start));
        break;
    }
  }
  return sink.Finish();
}

}  // namespace diag
