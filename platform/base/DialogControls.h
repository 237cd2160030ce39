/* The install dialog's template name and control ids: the one place that defines them. The
   resource script, the dialog procedure, the simulated Windows, the end-to-end robot and the
   tests all include this file, so it is plain C preprocessor for the resource compiler and C++
   constants for everyone else. */
#ifndef KAVRIN_DIALOG_CONTROLS_H
#define KAVRIN_DIALOG_CONTROLS_H

#define KAVRIN_DIALOG_TEMPLATE "MAINDIALOG"

#define KAVRIN_ID_INSTALL 1  /* IDOK: Install; Enter */
#define KAVRIN_ID_ABORT 2    /* IDCANCEL: Abort; Esc and the close box */
#define KAVRIN_ID_BROWSE 100 /* Browse */
#define KAVRIN_ID_FOLDER 101 /* the folder field */
#define KAVRIN_ID_DESCRIPTION 102
#define KAVRIN_ID_STATUS 103 /* the status line */

#ifndef RC_INVOKED
#include <string_view>

namespace kavrin {

inline constexpr std::string_view kDialogTemplate = KAVRIN_DIALOG_TEMPLATE;

namespace control {
inline constexpr int kInstall = KAVRIN_ID_INSTALL;
inline constexpr int kAbort = KAVRIN_ID_ABORT;
inline constexpr int kBrowse = KAVRIN_ID_BROWSE;
inline constexpr int kFolderField = KAVRIN_ID_FOLDER;
inline constexpr int kDescription = KAVRIN_ID_DESCRIPTION;
inline constexpr int kStatusLine = KAVRIN_ID_STATUS;
}  // namespace control

}  // namespace kavrin
#endif

#endif
