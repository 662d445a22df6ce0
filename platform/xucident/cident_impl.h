/*
 * cident_impl.h - what the files of the "xucident" extension share: the
 * instance behind the public slots and the context factory.
 */
#ifndef XUCIDENT_IMPL_H
#define XUCIDENT_IMPL_H

#include "log4qel.h"
#include "xucident.h"

namespace cident {

/* The instance: the public slots, then what contexts need from it. */
struct Instance {
    XUCidentExt ext;
    Loggerp logger; /* "App.xu.CIDENT": failures of the security provider */
};

/* A new security context (heap memory: it outlives nothing but its owner's
 * record and needs none of the instance's pool). */
XUStatus createContext(XUCidentExt *ext, XUSecContext **ctx, int r);

} // namespace cident

#endif
