#pragma once

#include <cstdint>
#include <string>

namespace velto::logreader {

struct SystemError {
  std::uint32_t value;
  const char* name;
  const char* message;
};

// The system error codes and HRESULTs this service is known to log, with
// their symbolic names. Null for any other value.
const SystemError* FindSystemError(std::uint32_t value);

// The name and message of a detail. Details are written as signed decimals,
// so an HRESULT comes in negative (-2147024894 is 0x80070002). Besides the
// listed values, an HRESULT that wraps a listed Win32 code (0x8007xxxx) is
// named after it. False when the value is neither.
[[nodiscard]] bool DescribeSystemError(std::int32_t detail, std::string& name, std::string& message);

// "0x80070002": the 32 bits of a detail in hexadecimal, eight digits.
std::string HexText(std::int32_t value);

}  // namespace velto::logreader
