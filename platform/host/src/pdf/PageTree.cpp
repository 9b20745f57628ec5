/*
 * Walks a page tree depth-first with a path of nodes kept by hand, each holding its object number
 * (or a direct dictionary) and the index of its next kid. Each step fetches the top node's /Kids
 * again through objectOf, so between kids only numbers need be held. take() sorts an item into a
 * node, pushed onto the path, or a page, visited with the next index. Indirect items are
 * remembered by object number so that each is taken once, and the walk stops once maxPageTreeNodes
 * of them have been seen.
 */
#include "pdf/PageTree.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace hoststandin::pdf {
namespace {

// More nodes and pages than a real document has: the tree is walked no further.
constexpr std::size_t maxPageTreeNodes = 1000000;

} // namespace

void forEachPage(QPDFObjectHandle pages, const ObjectOf& objectOf, const PageVisit& visit,
                 const std::function<void()>& between)
{
    // A node on the way down, by number (or, held as a dictionary, itself),
    // and its next kid.
    struct Node {
        QPDFObjGen number;
        QPDFObjectHandle direct;
        int next = 0;
    };
    auto valueOf = [&objectOf](QPDFObjectHandle value) {
        return value.isIndirect() ? objectOf(value.getObjGen()) : value;
    };
    auto kidsOf = [&valueOf](QPDFObjectHandle value) {
        return value.isDictionary() ? valueOf(value.getKey("/Kids")) : QPDFObjectHandle::newNull();
    };
    std::unordered_set<int> seen;
    std::vector<Node> path;
    std::size_t index = 0, directNodes = 0;
    // One item of the tree: a node goes on the path, a page is visited.
    auto take = [&](QPDFObjectHandle item) {
        if (seen.size() >= maxPageTreeNodes)
            return false;
        // An indirect item seen before is skipped, but the walk goes on; direct items are not
        // tracked.
        if (item.isIndirect() && !seen.insert(item.getObjectID()).second)
            return true;
        auto value = valueOf(item);
        if (kidsOf(value).isArray()) {
            Node node;
            if (item.isIndirect()) {
                node.number = item.getObjGen();
            } else {
                node.direct = value;
                ++directNodes;
            }
            path.push_back(node);
            return true;
        }
        // A kid that is not a dictionary is skipped and takes no index; a visit answering false
        // ends the walk.
        return !value.isDictionary() || visit(item, index++);
    };
    if (!take(pages))
        return;
    while (!path.empty()) {
        // Only when no direct node is on the path, so that between() never runs while a parsed
        // value is held.
        if (between && directNodes == 0)
            between();
        auto kids = kidsOf(path.back().direct.isInitialized() ? path.back().direct : objectOf(path.back().number));
        // A node whose kids are used up, or whose /Kids is no longer an array, is popped and its
        // parent resumes.
        if (!kids.isArray() || path.back().next >= kids.getArrayNItems()) {
            if (path.back().direct.isInitialized())
                --directNodes;
            path.pop_back();
            continue;
        }
        if (!take(kids.getArrayItem(path.back().next++)))
            return;
    }
}

void forEachPage(QPDF& pdf, const PageVisit& visit)
{
    forEachPage(pdf.getRoot().getKey("/Pages"), [&pdf](QPDFObjGen og) { return pdf.getObject(og); }, visit);
}

QPDFObjectHandle pageAt(QPDF& pdf, std::size_t index, std::size_t* count)
{
    QPDFObjectHandle found = QPDFObjectHandle::newNull();
    std::size_t pages = 0;
    forEachPage(pdf, [&](QPDFObjectHandle page, std::size_t at) {
        pages = at + 1;
        if (at != index)
            return true;
        found = page;
        return false;
    });
    // count is set only when no page matched: pageCount passes SIZE_MAX, so the walk reaches every
    // page and pages ends at their total.
    if (count != nullptr && found.isNull())
        *count = pages;
    return found;
}

std::size_t pageCount(QPDF& pdf)
{
    std::size_t count = 0;
    pageAt(pdf, SIZE_MAX, &count);
    return count;
}

} // namespace hoststandin::pdf
