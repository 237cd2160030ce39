#include "platform/Texts.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/base/Ascii.h"

namespace kavrin {
namespace {

// The longest text a string table entry gives back (a 1,024-byte buffer with its terminator).
constexpr std::size_t kMaxTextLength = 1023;

// The system sound that goes with the icon bits of the message-box flags; null when the bits name
// no icon of ours, in which case the box beeps with its whole flags value.
const char* SoundAliasFor(std::uint32_t flags) {
  switch (flags & mb::kIconMask) {
    case 0x00:
      return "SystemDefault";
    case mb::kIconHand:
      return "SystemHand";
    case mb::kIconQuestion:
      return "SystemQuestion";
    case mb::kIconExclamation:
      return "SystemExclamation";
    case mb::kIconAsterisk:
      return "SystemAsterisk";
    default:
      return nullptr;
  }
}

}  // namespace

int LanguageOffset(std::string_view languageId) {
  if (EqualsIgnoringCase(languageId, "0405")) return kCzechOffset;
  if (EqualsIgnoringCase(languageId, "041B")) return kSlovakOffset;
  return kEnglishOffset;
}

std::string LoadLocalizedText(Context& context, MessageId id) {
  const int offset = LanguageOffset(context.os.locale.UserLanguageId());
  std::optional<std::string> text = context.os.locale.LoadText(static_cast<std::uint32_t>(offset + id));
  if (!text) return {};
  if (text->size() > kMaxTextLength) text->resize(kMaxTextLength);
  return std::move(*text);
}

std::string LoadEnglishText(Context& context, MessageId id) {
  std::optional<std::string> text =
      context.os.locale.LoadText(static_cast<std::uint32_t>(kEnglishOffset + id));
  return text ? std::move(*text) : std::string();
}

std::string FormatText(std::string_view text, const std::vector<std::string>& arguments) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next < arguments.size()) {
      out += arguments[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int ShowMessageBox(Context& context, std::string_view text, std::uint32_t flags) {
  Sound& sound = context.os.sound;
  sound.PlayAlias(nullptr, 0);
  if (const char* alias = SoundAliasFor(flags)) {
    sound.PlayAlias(alias, snd::kAsync);
  } else {
    sound.Beep(flags);
  }
  const std::string caption = LoadLocalizedText(context, msg::kInstallerName);
  return context.os.ui.ShowMessage(context.mainWindow, text, caption, flags);
}

bool CenterWindow(Context& context, WindowHandle window) {
  UserInterface& ui = context.os.ui;
  const std::optional<WindowRect> bounds = ui.Bounds(window);
  if (!bounds) return false;
  // Signed division truncating toward zero: a window wider than the screen gets a negative
  // position, and one just a pixel wider gets 0.
  const std::int64_t width = std::int64_t{bounds->right} - bounds->left;
  const std::int64_t height = std::int64_t{bounds->bottom} - bounds->top;
  const auto x = static_cast<int>((ui.ScreenMetric(metric::kCxScreen) - width) / 2);
  const auto y = static_cast<int>((ui.ScreenMetric(metric::kCyScreen) - height) / 2);
  return ui.Place(window, x, y, 0, 0, swp::kNoSize | swp::kNoZOrder);
}

}  // namespace kavrin
