#!/bin/sh
# wine.sh PREFIX PROGRAM [ARGUMENT...]: runs a Windows program under Wine in the
# private prefix PREFIX (created on first use), quietly. test.sh starts the
# prefix's server first so that the tests do not each start Wine's services.
prefix="$1"
shift
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  exec "${TESK_WINE:-/usr/lib/wine/wine64}" "$@"
