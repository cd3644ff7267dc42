/*
 * Serves Prometheus metrics over HTTP. Five process gauges are registered once in the shared
 * registry and refreshed from the process statistics on each GET, and then the whole registry is
 * serialized as plain text.
 */
#include "PrometheusHandler.h"

#include <prometheus/text_serializer.h>

#include <string>

#include "ProcessStats.h"

namespace {

prometheus::Gauge& addGauge(prometheus::Registry& registry, const char* name) {
  // Each name becomes its own gauge family with a single unlabeled series, and the returned
  // reference stays valid as long as the registry does.
  return prometheus::BuildGauge().Name(name).Register(registry).Add({});
}

}  // namespace

PrometheusHandler::PrometheusHandler(prometheus::Registry& registry)
    : m_registry(registry),
      m_processOpenFds(addGauge(registry, "process_open_fds")),
      m_processThreads(addGauge(registry, "process_threads_total")),
      m_processVirtualMemory(addGauge(registry, "process_virtual_memory_bytes")),
      m_processResidentMemory(addGauge(registry, "process_resident_memory_bytes")),
      m_processCpuSeconds(addGauge(registry, "process_cpu_seconds_total")) {}

bool PrometheusHandler::handleGet(CivetServer* /*server*/, struct mg_connection* conn) {
  // The gauges are set just before Collect, so the text sent carries figures from this request.
  const ProcessStats stats = readProcessStats();
  m_processOpenFds.Set(stats.openFds);
  m_processThreads.Set(stats.threads);
  m_processVirtualMemory.Set(stats.virtualMemoryBytes);
  m_processResidentMemory.Set(stats.residentMemoryBytes);
  m_processCpuSeconds.Set(stats.cpuSeconds);

  const std::string text = prometheus::TextSerializer().Serialize(m_registry.Collect());
  // Content-Length is the byte count of the serialized body, which is why the head is built after
  // serialization.
  const std::string head =
      "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
      "Content-Length: " +
      std::to_string(text.size()) + "\r\n\r\n";
  mg_write(conn, head.data(), head.size());
  mg_write(conn, text.data(), text.size());
  return true;
}
