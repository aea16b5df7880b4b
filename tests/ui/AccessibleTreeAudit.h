#pragma once
// Checks a window's accessible tree as a screen reader is served it (the
// QAccessibleInterface of each shown item, which the AT-SPI bridge reads): every heading
// and every editable text has a name; no name holds link markup or a doubled full stop;
// a control's name holds the words it draws; no two shown controls share a name, outside
// the repeats allowed at their places (AccessibleTreeAudit.cpp, each with its reason);
// and no password field is a Controls TextField, whose name Qt 6.4's bridge
// drops under password echo.
#include <string>
#include <vector>

class QQuickItem;

namespace kelmar::testing {

// One line per fault under `root`, each naming the item's path of object names; empty
// when all is well.
std::vector<std::string> auditAccessibleTree(QQuickItem* root);

}  // namespace kelmar::testing
