#include "app/ServiceNotify.h"

#ifdef KEL_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace kel {

void NotifyServiceManager([[maybe_unused]] const char* state) {
#ifdef KEL_HAVE_LIBSYSTEMD
  // A manager that cannot be told is not worth failing over: it times the start-up out itself.
  ::sd_notify(0, state);
#endif
}

}  // namespace kel
