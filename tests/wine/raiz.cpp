// norvek-prueba-raiz agregar|quitar CERTIFICADO.pem
//
// Adds a test certificate to the local machine's trusted roots, or takes it
// out again, and prints its SHA-1 thumbprint. Exit code 0 on success, 1 on a
// failure, 2 on a bad command line.
#include <windows.h>
// After windows.h, which declares its types.
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plataforma/propietario.hpp"

namespace {

struct RasgosArchivo {
    using Tipo = HANDLE;
    static Tipo invalido() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valido(Tipo h) noexcept { return h != INVALID_HANDLE_VALUE; }
    static bool cerrar(Tipo h) noexcept { return CloseHandle(h) != 0; }
};
struct RasgosAlmacen {
    using Tipo = HCERTSTORE;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo h) noexcept { return h != nullptr; }
    static bool cerrar(Tipo h) noexcept { return CertCloseStore(h, 0) != FALSE; }
};
struct RasgosCertificado {
    using Tipo = PCCERT_CONTEXT;
    static Tipo invalido() noexcept { return nullptr; }
    static bool valido(Tipo c) noexcept { return c != nullptr; }
    static bool cerrar(Tipo c) noexcept { return CertFreeCertificateContext(c) != FALSE; }
};
using Archivo = norvek::plataforma::Propietario<RasgosArchivo>;
using Almacen = norvek::plataforma::Propietario<RasgosAlmacen>;
using Certificado = norvek::plataforma::Propietario<RasgosCertificado>;

// Reads GetLastError itself, so call it straight after the failing step, before another API call
// can overwrite the code. The returned 1 is the exit code that wmain passes on.
int fallo(const wchar_t* paso) {
    std::fwprintf(stderr, L"%ls: error %lu\n", paso, GetLastError());
    return 1;
}

// Appends the file to `datos` in blocks of up to 4096 bytes until a read yields zero bytes. An
// empty file therefore returns true and leaves `datos` as it was.
bool leer(const wchar_t* ruta, std::string& datos) {
    const Archivo f(CreateFileW(ruta, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valido()) return false;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) datos.append(buf, n);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fwprintf(stderr, L"uso: norvek-prueba-raiz agregar|quitar CERTIFICADO.pem\n");
        return 2;
    }
    const std::wstring orden = argv[1];
    // Checked before any file or store is touched; it also lets the final else below stand for
    // "quitar" alone.
    if (orden != L"agregar" && orden != L"quitar") return 2;

    std::string pem;
    if (!leer(argv[2], pem)) return fallo(L"CreateFileW");
    const std::wstring pemAncho(pem.begin(), pem.end());  // base64 and its header: ASCII
    DWORD largo = 0;
    // With a null buffer this call only puts the needed byte count in `largo`; the second call
    // decodes into a vector of that size.
    if (!CryptStringToBinaryW(pemAncho.c_str(), static_cast<DWORD>(pemAncho.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &largo, nullptr, nullptr))
        return fallo(L"CryptStringToBinaryW");
    std::vector<BYTE> der(largo);
    if (!CryptStringToBinaryW(pemAncho.c_str(), static_cast<DWORD>(pemAncho.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &largo, nullptr, nullptr))
        return fallo(L"CryptStringToBinaryW");
    const Certificado cert(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), largo));
    if (!cert.valido()) return fallo(L"CertCreateCertificateContext");

    BYTE huella[20];
    DWORD tamHuella = sizeof huella;
    if (!CertGetCertificateContextProperty(cert.get(), CERT_SHA1_HASH_PROP_ID, huella, &tamHuella))
        return fallo(L"CertGetCertificateContextProperty");
    std::wstring hex;
    for (DWORD i = 0; i < tamHuella; ++i) {
        // Room for two digits and the terminator. The zero padding matters: byte 0x0A must give
        // "0A", so that 20 bytes make the 40 characters of the registry key's name.
        wchar_t dos[3];
        std::swprintf(dos, 3, L"%02X", huella[i]);
        hex += dos;
    }

    const Almacen raiz(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!raiz.valido()) return fallo(L"CertOpenStore");
    if (orden == L"agregar") {
        // Replacing an existing copy lets "agregar" be repeated without an error or a duplicate.
        if (!CertAddCertificateContextToStore(raiz.get(), cert.get(),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            return fallo(L"CertAddCertificateContextToStore");
    } else {
        // The store keeps each certificate under a registry key named by its thumbprint;
        // removing the key takes it out even where deleting from the store does not.
        if (PCCERT_CONTEXT hallado = CertFindCertificateInStore(
                raiz.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.get(), nullptr)) {
            // The context is freed even if the deletion fails, so `hallado` must not be held in a
            // Certificado, which would free it again.
            CertDeleteCertificateFromStore(hallado);  // frees `hallado`
        }
        const std::wstring clave =
            L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + hex;
        const LSTATUS r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, clave.c_str());
        // A missing key counts as success: the deletion above may already have removed it, or the
        // certificate was never there.
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
            // RegDeleteKeyW returns its error instead of setting the last error, which is where
            // `fallo` looks.
            SetLastError(static_cast<DWORD>(r));
            return fallo(L"RegDeleteKeyW");
        }
    }
    std::wprintf(L"%ls\n", hex.c_str());
    return 0;
}
