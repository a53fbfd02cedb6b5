#include "StringTables.h"

#include <gtest/gtest.h>

#include "system/resource.h"

namespace velto::test {

std::vector<std::wstring> StringBlock(HMODULE module, WORD block, LANGID language) {
  const HRSRC info = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language);
  if (info == nullptr) return {};
  const auto* data = static_cast<const WORD*>(::LockResource(::LoadResource(module, info)));
  const WORD* const end = data + ::SizeofResource(module, info) / sizeof(WORD);
  std::vector<std::wstring> texts;
  for (int i = 0; i < 16; ++i) {
    if (data == nullptr || data >= end || *data > end - data - 1) {
      ADD_FAILURE() << "string block " << block << " of language " << language << " is cut short";
      return {};
    }
    const WORD length = *data++;
    texts.emplace_back(reinterpret_cast<const wchar_t*>(data), length);
    data += length;
  }
  return texts;
}

std::pair<std::wstring, std::wstring> DescriptionsIn(HMODULE module, LANGID language) {
  const auto task = StringBlock(module, IDS_TASK_DESCRIPTION / 16 + 1, language);
  const auto service = StringBlock(module, IDS_SERVICE_DESCRIPTION / 16 + 1, language);
  if (task.empty() || service.empty()) return {};
  return {task[IDS_TASK_DESCRIPTION % 16], service[IDS_SERVICE_DESCRIPTION % 16]};
}

}  // namespace velto::test
