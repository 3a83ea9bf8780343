#pragma once
// The target writers behind `generate`, one per target.

#include <string>
#include <vector>

#include "api_format/snippet.hpp"

namespace api_format::snippet::detail {

// One item per line, each line but the last ending in " \".
std::string shell_lines(const std::vector<std::string>& items);

std::string write_curl(const View& view);
std::string write_httpie(const View& view);
std::string write_wget(const View& view);
std::string write_powershell(const View& view);
std::string write_python(const View& view);
std::string write_fetch(const View& view);
std::string write_axios(const View& view);
std::string write_ruby(const View& view);
std::string write_php(const View& view);
std::string write_go(const View& view);
std::string write_java(const View& view);
std::string write_csharp(const View& view);
std::string write_rust(const View& view);
std::string write_swift(const View& view);

}  // namespace api_format::snippet::detail
