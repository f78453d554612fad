#pragma once

#include <QString>

// The second line of --version: the commit the build was made from and its
// commit date, "commit <hash> (<date>)", or "commit unknown" for a build made
// from a tree without git. Every rebuild of one version prints the same first
// line; this one tells the builds apart.
QString buildLine();
