#include "system/CommandLine.h"

namespace velto {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring Trim(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool EndsWithExe(const std::wstring& text) {
  if (text.size() < 4) return false;
  std::wstring tail = text.substr(text.size() - 4);
  for (wchar_t& c : tail) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return tail == L".exe";
}

}  // namespace

ProgramCommand SplitCommandLine(const std::wstring& commandLine,
                                const std::function<bool(const std::wstring&)>& fileExists) {
  ProgramCommand command;
  const std::wstring text = Trim(commandLine);
  if (!text.empty() && text[0] == L'"') {
    command.quoted = true;
    const std::size_t close = text.find(L'"', 1);
    command.program = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    if (close != std::wstring::npos) command.arguments = Trim(text.substr(close + 1));
    command.found = !command.program.empty() && fileExists(command.program);
    return command;
  }

  // Every prefix that ends before a blank, then the whole text, shortest
  // first.
  for (std::size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !IsBlank(text[end])) continue;
    const std::wstring prefix = text.substr(0, end);
    if (prefix.empty() || IsBlank(prefix.back())) continue;
    for (const std::wstring& candidate : {prefix, prefix + L".exe"}) {
      if (candidate == prefix + L".exe" && EndsWithExe(prefix)) continue;
      if (fileExists(candidate)) {
        command.program = candidate;
        command.arguments = Trim(text.substr(end));
        command.found = true;
        return command;
      }
    }
  }

  // Nothing starts. Name what was most likely meant.
  for (std::size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !IsBlank(text[end])) continue;
    if (EndsWithExe(text.substr(0, end))) {
      command.program = text.substr(0, end);
      command.arguments = Trim(text.substr(end));
      return command;
    }
  }
  command.program = text;
  return command;
}

}  // namespace velto
