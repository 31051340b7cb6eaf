// CSystemGraphControl: a mix run's graph on Windows, the system's filter
// graph manager (CLSID_FilterGraph), run through IMediaControl and
// IMediaEvent (see CGraphControl). The calling thread needs COM initialised.
#pragma once

#include <string>

#include "dsbase/ComPtr.h"
#include "host/graph/GraphControl.h"

#include <dshow.h>

class CSystemGraphControl : public CGraphControl {
public:
    // Creates the manager and removes its reference clock; a failure code
    // with *pReason.
    HRESULT Init(std::string* pReason);

    // CGraphControl
    IFilterGraph* Graph() override { return m_pBuilder.Get(); }
    HRESULT Run() override { return m_pControl->Run(); }
    HRESULT Stop() override { return m_pControl->Stop(); }
    HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) override;

private:
    ComPtr<IGraphBuilder> m_pBuilder;
    ComPtr<IMediaControl> m_pControl;
    ComPtr<IMediaEvent> m_pEvent;
};
