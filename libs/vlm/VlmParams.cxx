#include "vlm/VlmParams.h"

namespace vlm {

plat::StringParameter vlmHost("VLMHost", "The hostname of the Velmara Service", "");
plat::StringParameter vlmCerts("VLMCerts", "The path to the Velmara certificates file",
                               "$ZEL_PROFILE_DIR/vlm_ca.pem");

}  // namespace vlm
