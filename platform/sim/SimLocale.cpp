// The simulated locale: the language id as the system writes it, and the installer's own
// string table converted to the ANSI code page the way LoadStringA converts it.
#include <stdexcept>
#include <string>

#include "platform/sim/SimCodePages.h"
#include "platform/sim/SimulatedWindows.h"
#include "resources/StringTable.h"

#if __has_include(<iconv.h>)
// Converts the installer's UTF-8 texts into the simulated machine's ANSI code page and back, with
// iconv where its header exists and with the table converters otherwise. SimLocale takes the code
// page from an explicit setting or from its language id. LoadText looks a text up first in the
// per-id overrides and then in the installer string table, converts it and cuts it to the
// LoadStringA buffer. ToUtf8 reads CodePage() on each call, so changing the language id between
// LoadText and ToUtf8 changes how the bytes are read back.
#define KAVRIN_SIM_ICONV 1
#include <iconv.h>

#include <cerrno>
#endif

namespace kavrin::sim {
namespace {

// The limit counts bytes after conversion: a 1,500-byte result keeps its first 1,023 bytes.
constexpr std::size_t kLoadBufferChars = 1023;  // LoadStringA into 1,024 bytes

#ifdef KAVRIN_SIM_ICONV
// Any other page throws before a descriptor is opened, so Utf8ToCodePage and CodePageToUtf8 throw
// for it too.
const char* IconvName(int codePage) {
  switch (codePage) {
    case 1250:
      return "CP1250";
    case 1252:
      return "CP1252";
    default:
      throw std::invalid_argument("the simulated machine knows code pages 1250 and 1252 only");
  }
}

// Owns one conversion descriptor.
class Converter {
 public:
  // iconv_open signals failure with (iconv_t)-1, not null; throwing here means the destructor only
  // ever closes a descriptor that opened.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert this code page");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts input; every character the target lacks, and every byte that does not decode,
  // becomes one replacement character.
  std::string Convert(std::string_view input, std::string_view replacement, std::size_t inputUnit) {
    std::string output;
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
      char* out = buffer;
      std::size_t outLeft = sizeof buffer;
      // Output is gathered in 256-byte chunks: on E2BIG the converted part is appended and the
      // loop calls again from where the input pointer stopped.
      const std::size_t done = iconv(cd_, &in, &inLeft, &out, &outLeft);
      output.append(buffer, static_cast<std::size_t>(out - buffer));
      if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip the character that cannot be taken over.
      output.append(replacement);
      // inputUnit is the number of bytes to drop after a failure: 1 for a single-byte code page, 0
      // to measure a UTF-8 sequence.
      std::size_t skip = inputUnit;
      if (inputUnit == 0) {  // UTF-8: the length of the sequence from its lead byte
        const auto lead = static_cast<unsigned char>(*in);
        skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Example: lead byte 0xE2 asks for 3 bytes, but if the next byte is 0x41, which is not a
        // 10xxxxxx continuation byte, skip becomes 1 and the 0x41 is converted on the next pass.
        for (std::size_t i = 1; i < skip && i < inLeft; ++i) {
          if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
            skip = i;
            break;
          }
        }
      }
      // A sequence cut off at the end of the input, which iconv reports as EINVAL, is skipped only
      // as far as the input reaches.
      skip = std::min(skip, inLeft);
      in += skip;
      inLeft -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return output;
  }

 private:
  iconv_t cd_;
};

#endif

}  // namespace

std::string Utf8ToCodePage(std::string_view utf8, int codePage) {
#ifdef KAVRIN_SIM_ICONV
  Converter converter(IconvName(codePage), "UTF-8");
  return converter.Convert(utf8, "?", 0);
#else
  return TableUtf8ToCodePage(utf8, codePage);
#endif
}

std::string CodePageToUtf8(std::string_view bytes, int codePage) {
#ifdef KAVRIN_SIM_ICONV
  Converter converter("UTF-8", IconvName(codePage));
  return converter.Convert(bytes, "\xEF\xBF\xBD", 1);
#else
  return TableCodePageToUtf8(bytes, codePage);
#endif
}

SimLocale::SimLocale() = default;

std::string SimLocale::UserLanguageId() {
  ++queries_;
  return languageId_;
}

std::optional<std::string> SimLocale::LoadText(std::uint32_t id) {
  std::optional<std::string> utf8;
  // An override wins even when it holds no text: SetText with nullopt hides the table's entry and
  // LoadText returns nullopt.
  if (auto it = overrides_.find(id); it != overrides_.end()) {
    utf8 = it->second;
  } else {
    // The scan does not stop at a match, so with duplicate ids the last table entry wins.
    for (const auto& entry : InstallerStringTable()) {
      if (entry.id == id) utf8 = std::string(entry.utf8);
    }
  }
  // LoadStringA returns 0 for a missing text and for an empty one alike.
  if (!utf8 || utf8->empty()) return std::nullopt;
  std::string text = Utf8ToCodePage(*utf8, CodePage());
  if (text.size() > kLoadBufferChars) text.resize(kLoadBufferChars);
  return text;
}

int SimLocale::CodePage() const {
  // An explicit SetCodePage value wins; otherwise "0405", "041b" and "041B" give 1250 and every
  // other id, an empty one included, gives 1252.
  return codePage_.value_or(languageId_ == "0405" || languageId_ == "041b" || languageId_ == "041B" ? 1250
                                                                                                    : 1252);
}

std::string SimLocale::SystemErrorText(std::uint32_t code) {
  switch (code) {
    case error::kFileNotFound:
      return "The system cannot find the file specified.";
    case error::kPathNotFound:
      return "The system cannot find the path specified.";
    case error::kAccessDenied:
      return "Access is denied.";
    case error::kNotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case 32:
      return "The process cannot access the file because it is being used by another process.";
    case error::kFileExists:
      return "The file exists.";
    case error::kDiskFull:
      return "There is not enough space on the disk.";
    default:
      return {};
  }
}

std::string SimLocale::ToUtf8(std::string_view text) { return CodePageToUtf8(text, CodePage()); }

void SimLocale::SetLanguageId(std::string id) { languageId_ = std::move(id); }
void SimLocale::SetCodePage(std::optional<int> codePage) { codePage_ = codePage; }
void SimLocale::SetText(std::uint32_t id, std::optional<std::string> utf8) {
  overrides_[id] = std::move(utf8);
}

}  // namespace kavrin::sim
