#pragma once
#include <string>

class QListWidget;

namespace ambertrove {

// The page of a category: one row per visible child, its title in bold over its intro.
QListWidget* collectionScreen(const std::string& id);

} // namespace ambertrove
