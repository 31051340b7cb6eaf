// CNativeGraphControl: a mix run's graph in the native build, the kit's own
// CNativeGraph (see CGraphControl).
#pragma once

#include <string>

#include "host/graph/GraphControl.h"
#include "host/graph/NativeGraph.h"

class CNativeGraphControl : public CGraphControl {
public:
    CNativeGraphControl() = default;
    // Lets the graph's filters go (CNativeGraph::RemoveAll) and releases it.
    ~CNativeGraphControl() override;
    CNativeGraphControl(const CNativeGraphControl&) = delete;
    CNativeGraphControl& operator=(const CNativeGraphControl&) = delete;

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
    CNativeGraph* m_pGraph = nullptr;  // one non-delegating reference
};
