// ctest runs this executable once per locale, with LANG and LC_ALL set (see
// CMakeLists.txt). Wine takes a process's user-interface language from the
// Unix environment it starts in; a process started from a Wine process gets
// its parent's Unix environment whatever environment block it is given, so
// the locale has to be chosen from outside, where ctest starts the test.
#include "system/LocalizedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "StringTables.h"
#include "common/TestSupport.h"
#include "system/resource.h"

namespace velto {
namespace {

std::string Locale() {
  wchar_t buffer[64];
  const DWORD length = ::GetEnvironmentVariableW(L"LANG", buffer, 64);
  return length == 0 || length >= 64 ? std::string() : test::Utf8(std::wstring(buffer, length));
}

TEST(LoadLocalizedText, FollowsTheUserInterfaceLanguage) {
  // Without texts: no version of its own, whichever one the fallback picks.
  const struct {
    const char* locale;
    LANGID language;
    const char* task;
    const char* service;
  } cases[] = {
      {"en_US.UTF-8", 0x0409,
       u8"This task keeps your Orvel Velto Player installation up to date with the latest "
       u8"enhancements and security fixes. If this task is disabled or removed, Orvel Velto "
       u8"Player will be unable to automatically secure your machine with the latest security "
       u8"fixes.",
       u8"This service keeps your Orvel Velto Player installation up to date with the latest "
       u8"enhancements and security fixes."},
      {"de_DE.UTF-8", 0x0407,
       u8"Diese Aufgabe hält Ihre Installation von Orvel Velto Player mit den neuesten "
       u8"Verbesserungen und Sicherheitskorrekturen auf dem aktuellen Stand. Wenn diese Aufgabe "
       u8"deaktiviert oder entfernt wird, kann Orvel Velto Player Ihren Computer nicht mehr "
       u8"automatisch mit den neuesten Sicherheitskorrekturen schützen.",
       u8"Dieser Dienst hält Ihre Installation von Orvel Velto Player mit den neuesten "
       u8"Verbesserungen und Sicherheitskorrekturen auf dem aktuellen Stand."},
      // No 0x081D version: the Swedish one stored under the neutral
      // sublanguage serves Finland's Swedish.
      {"sv_FI.UTF-8", 0x081D,
       u8"Den här aktiviteten håller din installation av Orvel Velto Player uppdaterad med de "
       u8"senaste förbättringarna och säkerhetskorrigeringarna. Om aktiviteten inaktiveras eller "
       u8"tas bort kan Orvel Velto Player inte längre automatiskt skydda datorn med de senaste "
       u8"säkerhetskorrigeringarna.",
       u8"Den här tjänsten håller din installation av Orvel Velto Player uppdaterad med de "
       u8"senaste förbättringarna och säkerhetskorrigeringarna."},
      {"fi_FI.UTF-8", 0x040B, nullptr, nullptr},
      {"zh_TW.UTF-8", 0x0404,
       u8"此工作會讓您的 Orvel Velto Player 安裝保持在最新狀態，提供最新的增強功能與安全性修正。"
       u8"如果停用或移除此工作，Orvel Velto Player 將無法自動以最新的安全性修正保護您的電腦。",
       u8"此服務會讓您的 Orvel Velto Player 安裝保持在最新狀態，提供最新的增強功能與安全性修正。"},
      {"es_ES.UTF-8", 0x0C0A,
       u8"Esta tarea mantiene actualizada su instalación de Orvel Velto Player con las últimas "
       u8"mejoras y correcciones de seguridad. Si esta tarea se deshabilita o se quita, Orvel "
       u8"Velto Player no podrá proteger automáticamente su equipo con las últimas correcciones "
       u8"de seguridad.",
       u8"Este servicio mantiene actualizada su instalación de Orvel Velto Player con las "
       u8"últimas mejoras y correcciones de seguridad."},
      {"pt_BR.UTF-8", 0x0416,
       u8"Esta tarefa mantém sua instalação do Orvel Velto Player atualizada com os "
       u8"aprimoramentos e as correções de segurança mais recentes. Se esta tarefa for "
       u8"desabilitada ou removida, o Orvel Velto Player não poderá proteger automaticamente o "
       u8"seu computador com as correções de segurança mais recentes.",
       u8"Este serviço mantém sua instalação do Orvel Velto Player atualizada com os "
       u8"aprimoramentos e as correções de segurança mais recentes."},
      {"ja_JP.UTF-8", 0x0411,
       u8"このタスクは、Orvel Velto Player のインストールを最新の機能強化とセキュリティ修正で"
       u8"最新の状態に保ちます。このタスクを無効にするか削除すると、Orvel Velto Player は最新の"
       u8"セキュリティ修正でコンピューターを自動的に保護できなくなります。",
       u8"このサービスは、Orvel Velto Player のインストールを最新の機能強化とセキュリティ修正で"
       u8"最新の状態に保ちます。"},
  };
  const std::string locale = Locale();
  const auto c = std::find_if(std::begin(cases), std::end(cases),
                              [&](const auto& entry) { return locale == entry.locale; });
  ASSERT_NE(c, std::end(cases)) << "no expectation for LANG=" << locale;
  // Another language here means Wine did not take up the locale, not that
  // the wrong version was chosen.
  ASSERT_EQ(::GetUserDefaultUILanguage(), c->language);

  const std::wstring task = LoadLocalizedText(IDS_TASK_DESCRIPTION);
  const std::wstring service = LoadLocalizedText(IDS_SERVICE_DESCRIPTION);
  if (c->task != nullptr) {
    EXPECT_EQ(test::Utf8(task), c->task);
    EXPECT_EQ(test::Utf8(service), c->service);
    return;
  }

  EXPECT_NE(task, kMissingLocalization);
  EXPECT_NE(service, kMissingLocalization);
  // Both texts come whole from one of the versions present.
  const HMODULE self = ::GetModuleHandleW(nullptr);
  const auto& languages = test::kStringTableLanguages;
  const auto version = std::find_if(languages.begin(), languages.end(), [&](LANGID language) {
    return test::DescriptionsIn(self, language) == std::make_pair(task, service);
  });
  ASSERT_NE(version, languages.end()) << "task: " << test::Utf8(task)
                                      << "\nservice: " << test::Utf8(service);
  RecordProperty("fallback_language", *version);
}

}  // namespace
}  // namespace velto
