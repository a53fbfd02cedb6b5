#pragma once

// String-table ids of the executable's own resources (Strings.rc). Read by
// windres as well as by the C++ code, so plain #defines only.
#define IDS_TASK_DESCRIPTION 110
#define IDS_SERVICE_DESCRIPTION 120
