#pragma once
// Scripts written against another tool's script objects. An importer keeps a script as its
// source wrote it, but the script runtime here gives a script "pm" and "console" only, so a
// script that reads another tool's objects stops with a ReferenceError at every send; the
// importer names such scripts in its report so that the user knows which to rewrite.
//
// The reading is lexical, not a parse: comments, strings and the text parts of template literals
// are passed over (the expressions inside "${...}" are read), and a name counts where it is read
// as a free object, followed by ".", "(" or "[" and not itself after a ".", so "pm.test(...)"
// is never taken for a bare "test(...)". A script that declares the name itself (a variable, a
// function, a parameter) is taken to mean its own, and that name does not count anywhere in it.

#include <string>
#include <string_view>
#include <vector>

namespace api_format::detail {

// The names of `objects` that `script` reads as free objects, in the order of `objects`.
std::vector<std::string_view> foreign_objects(std::string_view script, const std::vector<std::string_view>& objects);

// The names joined for a sentence: "bru", "bru and res", "bru, req and res".
std::string listed_names(const std::vector<std::string_view>& names);

}  // namespace api_format::detail
