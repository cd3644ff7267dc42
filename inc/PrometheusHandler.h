#pragma once

#include <CivetServer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

// Serves the front end's metrics registry on GET "/metrics" in the Prometheus text format, with
// the process gauges refreshed from /proc at each scrape.
class PrometheusHandler : public CivetHandler {
 public:
  explicit PrometheusHandler(prometheus::Registry& registry);

  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, struct mg_connection* conn) override;

 private:
  prometheus::Registry& m_registry;
  prometheus::Gauge& m_processOpenFds;
  prometheus::Gauge& m_processThreads;
  prometheus::Gauge& m_processVirtualMemory;
  prometheus::Gauge& m_processResidentMemory;
  prometheus::Gauge& m_processCpuSeconds;
};
