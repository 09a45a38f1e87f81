// SPDX-License-Identifier: MIT
// The file names of the site's parts, which carry a hash of their content (so that a server
// may let browsers keep them for a year): set by build.mjs when it bundles the scripts.
/* global QUAVLO_ASSETS, QUAVLO_HELP */
export const ASSETS = QUAVLO_ASSETS;
// The commands of the language, from the guide's tables: {key, command, operand, range, meaning}.
export const HELP = QUAVLO_HELP;
