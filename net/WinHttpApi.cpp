#include "net/WinHttpApi.h"

namespace velto {

WinHttpApi& RealWinHttp() {
  static WinHttpApi api;
  return api;
}

}  // namespace velto
