#include "net/ParseVersionDocument.h"

#include <new>
#include <utility>

#include "log/EventLog.h"
#include "net/VersionDocument.h"

namespace velto {

bool ParseVersionDocument(char* text, std::unique_ptr<AnnouncedVersion>& activeX,
                          std::unique_ptr<AnnouncedVersion>& plugin,
                          std::unique_ptr<std::uint32_t>& checkFrequency) {
  if (text == nullptr) return false;

  VersionDocumentResult result = ReadVersionDocument(text);
  if (!result.ok()) {
    activeX.reset();
    plugin.reset();
    checkFrequency.reset();
    try {
      LogCode(*result.failure);
    } catch (const std::bad_alloc&) {
      // The record needs memory of its own, and this failure may be that
      // memory ran out: the record is then dropped, as the log drops any
      // record it cannot write.
    }
    return false;
  }
  activeX = std::move(result.document.activeX);
  plugin = std::move(result.document.plugin);
  checkFrequency = std::move(result.document.checkFrequency);
  return true;
}

}  // namespace velto
