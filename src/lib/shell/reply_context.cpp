#include "lib/shell/reply_context.hpp"

namespace rig::shell {

JSCContext* reply_context() {
  // Never released: the process ends with _exit, and no reply is ever built anywhere else.
  static JSCContext* const context = jsc_context_new();
  return context;
}

}  // namespace rig::shell
