// The pages of a document in order, as its page tree lists them. The tree is
// walked with a stack of its own (a hostile tree nested thousands deep cannot
// exhaust the thread's stack), each node once (a tree that holds itself ends
// there), no further than a bound on its size, and only as far as the caller
// asks: finding the first page reads the few objects on the way to it, not
// every page of the document.
//
// A kid whose /Kids is an array is a node; any other dictionary is a page.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <functional>

namespace hoststandin::pdf {

// The value of the object of a number and generation (a null object when
// there is none).
using ObjectOf = std::function<QPDFObjectHandle(QPDFObjGen)>;
// A page (as the tree holds it: a reference, or a dictionary) and its index
// from 0; answers false to stop the walk.
using PageVisit = std::function<bool(QPDFObjectHandle page, std::size_t index)>;

// Calls `visit` with each page under the tree node `pages`, in order. Between
// two kids the walk holds object numbers only (unless the tree holds a node
// as a direct dictionary), and calls `between` there when given, so that what
// was read may be dropped as the walk goes.
void forEachPage(QPDFObjectHandle pages, const ObjectOf& objectOf, const PageVisit& visit,
                 const std::function<void()>& between = {});

// The pages of a document that qpdf opened.
void forEachPage(QPDF& pdf, const PageVisit& visit);

// The page at `index` (from 0) of a document that qpdf opened; a null object
// when there is none, and then the number of pages in `count` when given.
QPDFObjectHandle pageAt(QPDF& pdf, std::size_t index, std::size_t* count = nullptr);

// The number of pages (every page is read).
std::size_t pageCount(QPDF& pdf);

} // namespace hoststandin::pdf
