// velto-fleet: what a release does to a fleet of machines running the update
// service, and to the download hosts, before it is published.
#include <iostream>
#include <string>
#include <vector>

#include "fleet/FleetTool.h"

int main(int argc, char** argv) {
  return velto::fleet::RunFleetTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr);
}
