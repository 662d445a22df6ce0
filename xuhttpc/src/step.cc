/*
 * step.cc - step handles, through which a caller drives a request piece by
 * piece. Not available yet: the instance answers "not available".
 */
#include "httpc.h"

StepHandle *httpcCreateStep(HttpcInstance *inst, XUJnlh jnl)
{
    if (jnl == nullptr && inst != nullptr)
        jnl = inst->kernel->defaultJnl;
    if (jnl != nullptr)
        xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOTSUPPORTED);
    return nullptr;
}
