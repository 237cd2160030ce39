// Symbolic links as another user of the machine plants them. Under Wine a link is a symbolic link
// of the host made with the host's own ln (Wine's CreateSymbolicLink does nothing and says it
// did); Wine shows a link to a folder as a reparse point, a link to a file as the file itself,
// and deletes what a link points to when a Windows program deletes the link.
#pragma once

#include <string>

namespace robot {

// Makes a symbolic link at link to target, which must exist; false, with the reason in problem,
// when no link stands at link afterwards.
bool MakeLink(const std::string& link, const std::string& target, std::string& problem);

// Removes the link at link itself, never what it points to, nor a file or folder that is no link;
// true when nothing is left there (also when there was nothing).
bool RemoveLink(const std::string& link);

// Whether the system shows path as a reparse point (under Wine: a link to a folder).
bool SeenAsLink(const std::string& path);

}  // namespace robot
