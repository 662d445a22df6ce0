/*
 * split.h - the launcher's command splitter: one command text into the
 * program and its arguments, by the rules in xuels.h. No shell is ever
 * involved, so no text of a command can start a second command.
 */
#ifndef XUELS_SPLIT_H
#define XUELS_SPLIT_H

#include <string>
#include <string_view>
#include <vector>

#include "xu.h"

namespace els {

/* The words of text (UTF-8) into words, which is cleared first and left
 * empty on failure: XU_ARGERROR for an unclosed quote or a text without a
 * word, XU_NOMEM when memory runs out. */
XUStatus splitCommand(std::string_view text, std::vector<std::string> &words);

} // namespace els

#endif
