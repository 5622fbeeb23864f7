// The real tracking SDK behind the replay's SdkApi: each method calls the vexel_ function of
// the same name on the process's one SDK instance.
#pragma once

#include <memory>

#include "tools/vexel-replay/sdk_api.h"

namespace replay {

std::unique_ptr<SdkApi> make_vexel_sdk();

}  // namespace replay
