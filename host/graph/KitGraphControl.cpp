/*
 * Creates the kit graph with one reference held until this object's destructor, which empties the
 * graph before giving that reference up.
 */
#include "host/graph/KitGraphControl.h"

#include <new>

HRESULT CKitGraphControl::Init(std::string* pReason) {
    CKitGraph* pGraph = new (std::nothrow) CKitGraph();
    if (!pGraph) {
        *pReason = "out of memory";
        return E_OUTOFMEMORY;
    }
    pGraph->NonDelegatingAddRef();
    m_pGraph = pGraph;
    return S_OK;
}

CKitGraphControl::~CKitGraphControl() {
    if (m_pGraph) {
        m_pGraph->RemoveAll();
        m_pGraph->NonDelegatingRelease();
    }
}
