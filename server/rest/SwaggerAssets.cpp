/*
 * Answers for the Swagger UI: its fixed files come from the Qt resources, while the HTML page and
 * the start script are built as text for the server's base path. Fixed files are read once and
 * then answered from a process-wide cache under a lock. The page loads the bundle, the preset and
 * the start script, and that script points the UI at the server's openapi.json.
 */
#include "SwaggerAssets.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>

#include <mutex>

namespace vorn::rest {

namespace {

QByteArray contentTypeOf(const QString& name)
{
    if (name.endsWith(u".js"))
        return "application/javascript; charset=utf-8";
    if (name.endsWith(u".css"))
        return "text/css; charset=utf-8";
    if (name.endsWith(u".png"))
        return "image/png";
    if (name.endsWith(u".html"))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// A text as a JavaScript string literal.
QByteArray jsString(const QString& text)
{
    // A text becomes a one-element array, because a document holds an array or object at its top:
    // a"b gives ["a\"b"], and cutting the brackets leaves the quoted literal.
    QByteArray s = QJsonDocument::fromVariant(QVariantList{text}).toJson(QJsonDocument::Compact);
    s = s.mid(1, s.size() - 2); // the literal inside "[...]"
    // In a JavaScript string "\/" is just "/", so the value is unchanged, but "</script>" in the
    // text can no longer end a script element.
    return s.replace("</", "<\\/");
}

QByteArray htmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

bool swaggerAsset(const QString& name, QByteArray& content, QByteArray& contentType)
{
    static std::mutex lock;
    static QHash<QString, QByteArray> cache;
    // A name is one file directly in the resource folder; separators and a leading dot are refused
    // so that it cannot name another folder.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.'))
        return false;
    // Held until content is copied, since an insert by another thread could move the entry that
    // the iterator points to.
    std::lock_guard guard(lock);
    auto it = cache.constFind(name);
    if (it == cache.constEnd()) {
        QFile file(QStringLiteral(":/vorn/swagger-ui/") + name);
        // A missing file is not cached, so the cache grows only by files that exist.
        if (!file.open(QIODevice::ReadOnly))
            return false;
        it = cache.insert(name, file.readAll());
    }
    content = *it;
    contentType = contentTypeOf(name);
    return true;
}

QByteArray swaggerIndexPage(const QString& basePath, const QString& title)
{
    const QByteArray ui = htmlEscaped(basePath + QStringLiteral("/SwaggerUI/"));
    QByteArray page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>";
    page += htmlEscaped(title);
    page += " - Swagger UI</title>\n";
    page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + ui + "swagger-ui.css\">\n";
    page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + ui + "index.css\">\n";
    page += "<link rel=\"icon\" type=\"image/png\" href=\"" + ui + "favicon-32x32.png\" sizes=\"32x32\">\n";
    page += "<link rel=\"icon\" type=\"image/png\" href=\"" + ui + "favicon-16x16.png\" sizes=\"16x16\">\n";
    page += "</head>\n<body>\n<div id=\"swagger-ui\"></div>\n";
    page += "<script src=\"" + ui + "swagger-ui-bundle.js\" charset=\"UTF-8\"></script>\n";
    page += "<script src=\"" + ui + "swagger-ui-standalone-preset.js\" charset=\"UTF-8\"></script>\n";
    // Comes after the bundle and the preset, whose globals it uses.
    page += "<script src=\"" + ui + "swagger-initializer.js\" charset=\"UTF-8\"></script>\n";
    page += "</body>\n</html>\n";
    return page;
}

QByteArray swaggerInitializer(const QString& basePath, bool tryItOut)
{
    QByteArray js;
    js += "window.onload = function () {\n";
    js += "  window.ui = SwaggerUIBundle({\n";
    js += "    url: " + jsString(basePath + QStringLiteral("/openapi.json")) + ",\n";
    js += "    dom_id: \"#swagger-ui\",\n";
    js += "    deepLinking: true,\n";
    js += "    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],\n";
    js += "    layout: \"BaseLayout\",\n";
    // An empty list turns off "Try it out" for every operation.
    js += tryItOut ? "    supportedSubmitMethods: [\"get\", \"post\"]\n" : "    supportedSubmitMethods: []\n";
    js += "  });\n};\n";
    return js;
}

} // namespace vorn::rest
