// Whether the system has the shared libraries the runtime needs, and how to install the ones
// that are missing.
'use strict';

function checkLibraries() {}

module.exports = { checkLibraries };
