#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-weston.sh [--scale N] [--size WxH] COMMAND...: runs COMMAND as a client of a private
# Weston nested in a private Xvfb; with-compositor.sh tells the rest.
exec "$(dirname "${BASH_SOURCE[0]}")/with-compositor.sh" weston "$@"
