// CKitGraphControl: a mix run's graph when it is the kit's own CKitGraph
// (see CGraphControl): every lock-step run, and every run natively.
#pragma once

#include <string>

#include "host/graph/GraphControl.h"
#include "host/graph/KitGraph.h"

class CKitGraphControl : public CGraphControl {
public:
    CKitGraphControl() = default;
    // Lets the graph's filters go (CKitGraph::RemoveAll) and releases it.
    ~CKitGraphControl() override;
    CKitGraphControl(const CKitGraphControl&) = delete;
    CKitGraphControl& operator=(const CKitGraphControl&) = delete;

    // Creates the graph; E_OUTOFMEMORY with *pReason.
    HRESULT Init(std::string* pReason);

    // CGraphControl
    IFilterGraph* Graph() override { return m_pGraph; }
    HRESULT Run() override { return m_pGraph->Run(); }
    HRESULT Stop() override { return m_pGraph->Stop(); }
    HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) override {
        return m_pGraph->NextEvent(msTimeout, pCode, pParam1);
    }

private:
    CKitGraph* m_pGraph = nullptr;  // one non-delegating reference
};
