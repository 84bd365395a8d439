# Sourced by the signing scripts. leer_clave_certificado sets `clave` (not exported) to the
# certificate's password: from NORVEK_CLAVE_CERTIFICADO, which it then takes out of the
# environment so that no program started later inherits it, or else as one line from standard
# input (without echo at a terminal). Never from a command line.
leer_clave_certificado() {
    clave=
    if [[ -v NORVEK_CLAVE_CERTIFICADO ]]; then
        clave=$NORVEK_CLAVE_CERTIFICADO
        unset NORVEK_CLAVE_CERTIFICADO
    elif [[ -t 0 ]]; then
        IFS= read -rs -p "Contraseña del certificado: " clave
        echo >&2
    elif ! IFS= read -r clave && [[ -z $clave ]]; then
        echo "falta la contraseña del certificado (NORVEK_CLAVE_CERTIFICADO o la entrada estándar)" >&2
        return 1
    fi
}
