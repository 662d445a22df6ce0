/*
 * plot.h - the host's plot handler: draws the scatter, series and vbar
 * lines of a plot's text from the plot's first table through gnuplot.
 */
#ifndef XUHOST_PLOT_H
#define XUHOST_PLOT_H

#include "xutevl.h"

/* The handler a TEVL context calls for beginplot. */
XUStatus hostPlot(TevlContext *ctx, void *plot, void *reserved);

#endif
