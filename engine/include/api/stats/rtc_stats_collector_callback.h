#pragma once

#include "api/stats/rtc_stats_report.h"
