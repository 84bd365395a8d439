// The CPU time of an answer's header: built by hand into one string, as the bridge
// does (Sesion::escribir in src/puente/servidor.cpp), against the HTTP library's own
// response object and serializer producing the same bytes. No I/O: only the work
// done before the write, per answer, over many answers; each is handed a copy of the
// same JSON body, as an answer's body is moved in.
//   norvek-cabecera-banco [answers, default 2000000]
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace http = boost::beast::http;
using Reloj = std::chrono::steady_clock;

namespace {

const std::string kTipo = "application/json; charset=utf-8";

std::string aMano(unsigned estado, unsigned version, std::string cuerpo) {
    const auto razon = http::obsolete_reason(http::int_to_status(estado));
    std::string c;
    c.reserve(192);
    c.append("HTTP/")
        .append(1, static_cast<char>('0' + version / 10))
        .append(1, '.')
        .append(1, static_cast<char>('0' + version % 10))
        .append(1, ' ')
        .append(std::to_string(estado))
        .append(1, ' ')
        .append(razon.data(), razon.size())
        .append("\r\n");
    c.append("Content-Type: ")
        .append(kTipo)
        .append(
            "\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n");
    c.append("Content-Length: ")
        .append(std::to_string(cuerpo.size()))
        .append("\r\nConnection: close\r\n\r\n");
    return c;
}

// The header bytes the library's serializer hands to its first write.
std::string conLaBiblioteca(unsigned estado, unsigned version, std::string cuerpo) {
    http::response<http::string_body> r{http::int_to_status(estado), version};
    r.set(http::field::content_type, kTipo);
    r.set(http::field::cache_control, "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.body() = std::move(cuerpo);
    r.prepare_payload();
    r.keep_alive(false);
    http::serializer<false, http::string_body> s{r};
    s.split(true);
    std::string cabecera;
    boost::beast::error_code ec;
    while (!s.is_header_done()) {
        s.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer b = *it;
                cabecera.append(static_cast<const char*>(b.data()), b.size());
            }
            s.consume(boost::asio::buffer_size(buffers));
        });
    }
    return cabecera;
}

template <class F>
double nsPorRespuesta(F f, long n, const std::string& cuerpo) {
    std::size_t total = 0;
    const auto inicio = Reloj::now();
    for (long i = 0; i < n; ++i) total += f(200, 11, cuerpo).size();
    const auto fin = Reloj::now();
    if (total == 0) std::abort();
    return std::chrono::duration<double, std::nano>(fin - inicio).count() / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 2000000;
    const std::string cuerpo =
        R"({"ok":true,"paciente":{"documento":"1020304050","vigente":true}})";
    const auto a = aMano(200, 11, cuerpo);
    const auto b = conLaBiblioteca(200, 11, cuerpo);
    if (a != b) {
        std::fprintf(stderr, "the two headers differ:\n%s\n---\n%s\n", a.c_str(), b.c_str());
        return 1;
    }
    for (int ronda = 0; ronda < 3; ++ronda)
        std::printf("by hand %.0f ns per answer, with the library's serializer %.0f ns\n",
                    nsPorRespuesta(aMano, n, cuerpo), nsPorRespuesta(conLaBiblioteca, n, cuerpo));
}
