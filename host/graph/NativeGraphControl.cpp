/*
 * Creates the native graph holding one reference to it, and on destruction empties the graph
 * before giving that reference back.
 */
#include "host/graph/NativeGraphControl.h"

#include <new>

HRESULT CNativeGraphControl::Init(std::string* pReason) {
    CNativeGraph* pGraph = new (std::nothrow) CNativeGraph();
    if (!pGraph) {
        *pReason = "out of memory";
        return E_OUTOFMEMORY;
    }
    pGraph->NonDelegatingAddRef();
    m_pGraph = pGraph;
    return S_OK;
}

CNativeGraphControl::~CNativeGraphControl() {
    if (m_pGraph) {
        m_pGraph->RemoveAll();
        m_pGraph->NonDelegatingRelease();
    }
}
