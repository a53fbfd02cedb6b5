// Reports the generation DetectOsGeneration finds as the exit code, so that
// tests can run it under each Windows version Wine can pretend to be.
#include "update/UpdateSettings.h"

int main() {
  return static_cast<int>(velto::DetectOsGeneration());
}
