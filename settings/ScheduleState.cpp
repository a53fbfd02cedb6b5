#include "settings/ScheduleState.h"

#include <windows.h>

#include "base/UniqueResource.h"
#include "settings/CheckPace.h"

namespace velto {

namespace {

// The shipped executable is 32-bit, so the values live in the 32-bit view;
// the 64-bit build of the same sources must find them there too.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Reads the first bytes of a value as a little-endian number, whatever its
// registry type. Data shorter than the number fills its low bytes; data
// longer than the number is refused (the call fails with ERROR_MORE_DATA)
// rather than cut, so a foreign value never passes for a valid one.
template <typename Number>
bool ReadNumber(const wchar_t* name, Number& number) {
  UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScheduleKey, 0, KEY_READ | kView, key.put()) !=
      ERROR_SUCCESS) {
    return false;
  }
  unsigned char buffer[sizeof(Number)] = {};
  DWORD size = sizeof(buffer);
  if (::RegQueryValueExW(key.get(), name, nullptr, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return false;
  }
  Number value = 0;
  for (size_t i = sizeof(Number); i-- > 0;) value = static_cast<Number>((value << 8) | buffer[i]);
  number = value;
  return true;
}

bool WriteValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  UniqueHkey key;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScheduleKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | kView, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return ::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

bool WriteDword(const wchar_t* name, std::uint32_t value) {
  const DWORD data = value;
  return WriteValue(name, REG_DWORD, &data, sizeof(data));
}

bool DeleteValue(const wchar_t* name) {
  UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScheduleKey, 0, KEY_SET_VALUE | kView, key.put()) !=
      ERROR_SUCCESS) {
    return false;
  }
  return ::RegDeleteValueW(key.get(), name) == ERROR_SUCCESS;
}

}  // namespace

std::uint64_t SystemFileTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

bool ScheduleState::ReadCheckFrequency(std::uint32_t& frequency) const {
  std::uint32_t stored = kLowestCheckFrequency;
  const bool read = ReadNumber(kCheckFrequencyValue, stored);
  frequency = ClampCheckFrequency(read ? stored : kLowestCheckFrequency);
  return read;
}

bool ScheduleState::WriteCheckFrequency(std::optional<std::uint32_t> frequency) const {
  return WriteDword(kCheckFrequencyValue,
                    frequency ? ClampCheckFrequency(*frequency) : kResetCheckFrequency);
}

bool ScheduleState::DeleteCheckFrequency() const { return DeleteValue(kCheckFrequencyValue); }

bool ScheduleState::WriteLastUpdateCheck(bool zero) const {
  const std::uint64_t value = zero ? kResetLastUpdateCheck : CurrentFileTime();
  unsigned char data[8];
  for (int i = 0; i < 8; ++i) data[i] = static_cast<unsigned char>(value >> (8 * i));
  return WriteValue(kLastUpdateCheckValue, REG_QWORD, data, sizeof(data));
}

bool ScheduleState::ReadLastUpdateCheck(std::uint64_t& fileTime) const {
  return ReadNumber(kLastUpdateCheckValue, fileTime);
}

bool ScheduleState::DeleteLastUpdateCheck() const { return DeleteValue(kLastUpdateCheckValue); }

bool ScheduleState::ReadUpdateAttempts(std::uint32_t& count) const {
  return ReadNumber(kUpdateAttemptsValue, count);
}

bool ScheduleState::WriteUpdateAttempts(std::uint32_t count) const {
  return WriteDword(kUpdateAttemptsValue, count);
}

bool ScheduleState::IncrementUpdateAttempts() const {
  std::uint32_t count = 0;
  // Unsigned arithmetic: a count of 4294967295 wraps to 0.
  return WriteDword(kUpdateAttemptsValue, ReadUpdateAttempts(count) ? count + 1 : 1);
}

bool ScheduleState::DeleteUpdateAttempts() const { return DeleteValue(kUpdateAttemptsValue); }

}  // namespace velto
