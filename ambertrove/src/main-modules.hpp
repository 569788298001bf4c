#pragma once
#include "app.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QMainWindow;

namespace ambertrove {

// Builds a tool's page; called at most once per run, on the GUI thread. May return nullptr
// (no page yet), in which case it is asked again at the next selection.
using ViewBuilder = std::function<QWidget*(App&, QMainWindow*)>;

// One tool or category of the navigation.
struct Module {
    std::string Title;
    std::string Intro;
    ViewBuilder View; // empty for a category
    bool Hidden = false;
    QPointer<QWidget> CachedView;
};

// The module tree (parent ID -> children in display order; the root is the empty ID) and the
// module table (ID -> record). Filled once; only CachedView and, in tests, Hidden change.
class ModuleRegistry {
public:
    ModuleRegistry();

    std::vector<std::string> children(const std::string& id) const;
    std::vector<std::string> visibleChildren(const std::string& id) const;
    bool isBranch(const std::string& id) const;
    Module* module(const std::string& id);
    std::size_t size() const { return m_table.size(); }

private:
    std::map<std::string, std::vector<std::string>> m_tree;
    std::map<std::string, Module> m_table;
};

ModuleRegistry& modules();

} // namespace ambertrove
