/*
 * Builds the shared settings on first call, with the header's defaults.
 */
#include "app/web_settings.h"

namespace quorvex {

WebSettings& webSettings() {
    static WebSettings settings;
    return settings;
}

}  // namespace quorvex
