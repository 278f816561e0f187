#pragma once
// The camera selector as the players controller sees it.
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

struct ICameraSelector {
    virtual ~ICameraSelector() = default;
    virtual void SetCameras(const std::vector<std::wstring>& names) = 0;
    virtual void SelectCamera(const std::wstring& name) = 0;

    boost::signals2::signal<void(const std::wstring&)> m_sigCameraSelected;
};
