#include "release/SystemErrorText.h"

#include <cstdint>

#include "logreader/SystemErrors.h"

namespace velto::release {

std::string SystemErrorText(DWORD error) {
  const auto detail = static_cast<std::int32_t>(error);
  std::string text = std::to_string(detail) + " (" + logreader::HexText(detail);
  std::string name;
  std::string message;
  if (logreader::DescribeSystemError(detail, name, message)) {
    text += " " + name + ": " + message;
  }
  return text + ")";
}

}  // namespace velto::release
