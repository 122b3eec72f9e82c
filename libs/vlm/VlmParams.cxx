#include "vlm/VlmParams.h"

namespace vlm {

plat::StringParameter vlmHost("VLMHost", plat::LocKey("vlm_param_vlmhost"), "");
plat::StringParameter vlmCerts("VLMCerts", plat::LocKey("vlm_param_vlmcerts"),
                               "$ZEL_PROFILE_DIR/vlm_ca.pem");

}  // namespace vlm
