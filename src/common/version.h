// The program's version texts. QOVA_SOURCE_REVISION, seven hex digits of the
// source revision, is a value of the build; without it the text says
// "0000000".
#pragma once

#ifndef QOVA_SOURCE_REVISION
#define QOVA_SOURCE_REVISION "0000000"
#endif

namespace common {

constexpr char PROJECT_VERSION[] = "1.0.9";
constexpr char PROJECT_VERSION_LONG[] = "1.0.9.MorvantisV(1.0.9-g" QOVA_SOURCE_REVISION ")";
constexpr char PROJECT_SHORT_NAME[] = "morvantisv";

}  // namespace common
