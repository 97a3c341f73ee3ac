/*
 * Performs one blocking HTTP GET through Qt Network for the updater, using the live update proxy
 * settings. Get makes a QNetworkAccessManager for each call, waits for the reply in a local
 * QEventLoop and appends each readable chunk to the body under a byte limit. Any failure empties
 * the body and returns an error Status.
 */
#include "ui/update/qt_http_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace quorvane::ui {
namespace {

// Qt networking needs an application object. When none exists, one is made once and never deleted;
// argc and argv are static because QCoreApplication keeps references to them.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "quorvane";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);  // lives as long as the process
  (void)app;
}

QNetworkProxy ProxyOf(const update::ProxySettings& p) {
  // Proxy off, or on with no server, gives a direct connection; Get refuses the second case before
  // reaching here.
  if (!p.use_proxy || p.server.empty()) return QNetworkProxy(QNetworkProxy::NoProxy);
  bool ok = false;
  // Port text such as "abc", "0" or "70000" fails the check below and becomes 8080.
  int port = QString::fromStdString(p.port).toInt(&ok);
  // No port given: the proxy's usual port.
  if (!ok || port <= 0 || port > 65535) port = 8080;
  QNetworkProxy proxy(QNetworkProxy::HttpProxy, QString::fromStdString(p.server),
                      static_cast<quint16>(port));
  if (!p.username.empty()) {
    proxy.setUser(QString::fromStdString(p.username));
    proxy.setPassword(QString::fromStdString(p.password));
  }
  return proxy;
}

}  // namespace

Status QtHttpClient::Get(const std::string& url, std::uint64_t max_bytes,
                         update::HttpResponse* response,
                         const std::function<void(std::int64_t, std::int64_t)>& progress) {
  response->body.clear();
  // Going around a proxy the administrator asked for is not an option.
  if (proxy_.use_proxy && proxy_.server.empty())
    return Status::Error("Use Proxy is on, but no proxy server is set");
  EnsureApplication();
  QNetworkAccessManager manager;
  manager.setProxy(ProxyOf(proxy_));
  // In StrictMode a malformed address is marked invalid instead of repaired, so it is rejected
  // before any request is sent.
  QNetworkRequest request{QUrl(QString::fromStdString(url), QUrl::StrictMode)};
  if (!request.url().isValid()) return Status::Error("bad address " + url);
  // A redirect could lead anywhere; the update server answers directly.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       QNetworkRequest::AlwaysNetwork);
  // The timeout covers stalls: Qt aborts when no data moves for that long, not when the whole
  // transfer takes longer.
  request.setTransferTimeout(timeout_ms_);
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  QEventLoop loop;
  std::string error;
  // The limit is checked before appending: with max_bytes 100, a 60-byte body and a 50-byte chunk,
  // 110 > 100 aborts and the chunk is dropped.
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
    QByteArray chunk = reply->readAll();
    if (response->body.size() + static_cast<std::uint64_t>(chunk.size()) > max_bytes) {
      error = "the answer is larger than the " + std::to_string(max_bytes) + " bytes expected";
      reply->abort();
      return;
    }
    response->body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
  });
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
                   [&](qint64 received, qint64 total) {
                     if (progress) progress(received, total);
                   });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The reply may already be finished, and exec() would then wait for a signal that has already
  // passed.
  if (!reply->isFinished()) loop.exec();
  if (error.empty() && reply->bytesAvailable() > 0) {
    QByteArray rest = reply->readAll();
    if (response->body.size() + static_cast<std::uint64_t>(rest.size()) > max_bytes)
      error = "the answer is larger than the " + std::to_string(max_bytes) + " bytes expected";
    else response->body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
  }
  if (!error.empty()) {
    response->body.clear();
    return Status::Error(error);
  }
  // Transport errors are checked before the status. A reply with no status code gives 0, and with
  // manual redirects a 3xx also fails the 200 test.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError) {
    response->body.clear();
    return Status::Error(reply->errorString().toStdString());
  }
  if (status != 200) {
    response->body.clear();
    return Status::Error("the server answered " + std::to_string(status));
  }
  return Status::Ok();
}

}  // namespace quorvane::ui
